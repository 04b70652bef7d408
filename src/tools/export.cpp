#include "tools/export.h"

#include <unistd.h>

#include <algorithm>
#include <any>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/record.h"
#include "platform/cp437.h"
#include "platform/output_file.h"
#include "tools/repairs.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

// The kinds of file export writes; the first is the one chosen without an option.
constexpr Exporter kExporters[] = {
    {.option = "",
     .usage = {"export [--bom] [--raw-values] [FILE.csv]",
               "write every record as CSV (to standard output)"},
     .noun = "record",
     .nouns = "records",
     .write = write_csv},
    {.option = "--xlsx",
     .usage = {"export --xlsx FILE.xlsx", "the same as a workbook for spreadsheet programs"},
     .noun = "record",
     .nouns = "records",
     .write = write_workbook},
    {.option = "--vcard",
     .usage = {"export --vcard FILE.vcf", "address cards (vCard 4.0), one per contact"},
     .noun = "card",
     .nouns = "cards",
     .write = write_vcards},
    {.option = "--vcard3",
     .usage = {"export --vcard3 FILE.vcf", "the same cards as vCard 3.0"},
     .noun = "card",
     .nouns = "cards",
     .write = write_vcards3},
};
constexpr const Exporter& kDefault = kExporters[0];

struct Parsed {
  const Exporter* exporter = &kDefault;
  ExportRequest request;
};

// "--xlsx and --vcard": the options that choose an exporter.
std::string options_named() {
  std::string out;
  for (std::size_t i = 1; i < std::size(kExporters); ++i) {
    if (i > 1) out += i + 1 == std::size(kExporters) ? " and " : ", ";
    out += kExporters[i].option;
  }
  return out;
}

std::optional<Parsed> parse(const std::vector<std::string>& args, std::string* error) {
  Parsed o;
  ToolArgs words(args);
  std::string a;
  while (words.next_option(&a)) {
    if (a == "--bom") {
      o.request.bom = true;
      continue;
    }
    if (a == "--raw-values") {
      o.request.raw_values = true;
      continue;
    }
    std::string file;
    const Exporter* chosen = nullptr;
    for (const Exporter& e : kExporters) {
      if (!e.option.empty() && words.value_of(a, e.option, &file)) chosen = &e;
    }
    if (!chosen) {
      *error = "export: unknown option " + a;
      return std::nullopt;
    }
    if (file.empty()) {
      *error = std::string(chosen->option) + " needs a file";
      return std::nullopt;
    }
    if (o.exporter != &kDefault) {
      *error = "export writes one kind of file at a time";
      return std::nullopt;
    }
    o.exporter = chosen;
    o.request.file = file;
  }
  const std::vector<std::string>& files = words.operands();
  if (o.exporter == &kDefault) {
    if (files.size() > 1) {
      *error = "export takes at most one file";
      return std::nullopt;
    }
    if (!files.empty()) o.request.file = files[0];
  } else if (!files.empty() || o.request.bom || o.request.raw_values) {
    *error = options_named() + " take their file and nothing else";
    return std::nullopt;
  }
  // "-" is standard output, as for every tool that writes a file.
  if (o.request.file == "-") o.request.file.clear();
  return o;
}

int run(const std::any& parsed, const Invocation& at) {
  const auto& [exporter, request] = std::any_cast<const Parsed&>(parsed);
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const std::string target = request.file.empty() ? "standard output" : request.file;
  platform::OutputFile out;
  auto failed = [&](const std::string& why) {
    say(why);
    say("export failed" +
        (out.in_place() ? std::string() : "; " + target + " is as it was before"));
    return 1;
  };
  if (!(request.file.empty() ? out.open_descriptor(STDOUT_FILENO, target)
                             : out.open(target, {data::kRecordFile})))
    return failed(out.error());
  Written written;
  try {
    exporter->write(mok, out, request, &written);
  } catch (const ExportFailed& e) {
    return failed(e.why);
  } catch (const data::FatalError& e) {
    return failed(at.records.name() + ": " + e.what());
  }
  if (!out.commit()) return failed(out.error());
  say("exported " + plural(written.count, exporter->noun, exporter->nouns) +
      (request.file.empty() ? "" : " to " + target));
  for (const std::string& note : written.notes) say(note);
  return 0;
}

}  // namespace

std::string exported_text(const data::RECORD& r, data::Field f) {
  const std::string_view stored = data::field_text(r, f);
  if (data::picture_unfilled(f, stored)) return {};
  std::string_view kept = rtrim(stored);
  if (f == data::Field::ZIP && kept.ends_with('-')) kept.remove_suffix(1);
  return cp437::to_utf8(kept);
}

std::vector<std::string> csv_guarded(std::vector<std::string> values) {
  for (std::string& v : values) {
    if (needs_formula_guard(v)) v.insert(v.begin(), '\'');
  }
  return values;
}

std::string exported_memo(const data::Memo& memo) {
  std::vector<std::string_view> lines;
  for (std::size_t row = 0; row < data::MEMO_LINES; ++row)
    lines.push_back(rtrim(std::string_view(memo.data() + row * data::MEMO_COLS, data::MEMO_COLS)));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += cp437::to_utf8(lines[i]);
  }
  return out;
}

std::vector<std::string> exported_header() {
  std::vector<std::string> header;
  for (const data::FieldInfo& f : data::FIELDS) header.emplace_back(f.name);
  header.emplace_back("COMMENTS");
  return header;
}

std::vector<std::string> exported_row(const data::Mok& mok) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i)
    values.push_back(exported_text(mok.rec, static_cast<data::Field>(i)));
  values.push_back(exported_memo(mok.COMMENTS));
  return values;
}

void each_record(data::Mok& mok, const std::function<void()>& f) {
  for (std::uint32_t pos : mok.positions()) {
    mok.GET(pos);
    if (mok.ERRORCODE() != 0) {
      std::string why = std::string(mok.ERROR());
      if (!mok.detail().empty()) why += " (" + std::string(mok.detail()) + ")";
      throw ExportFailed{"MOK.DAT: the record at position " + std::to_string(pos) +
                         " cannot be read: " + why + "; promaven check tells more"};
    }
    f();
  }
}

extern const Command kExportCommand = {
    .name = "export",
    .usage =
        [] {
          std::vector<Usage> lines;
          for (const Exporter& e : kExporters) lines.push_back(e.usage);
          return lines;
        },
    .after_error = AfterUsageError::kHelp,
    .parse = [](const Options& o, std::string* error) { return held(parse(o.args, error)); },
    .run = run,
};

}  // namespace pm::tools

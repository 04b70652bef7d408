#include "tools/labels_command.h"

#include <any>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "data/shared.h"
#include "platform/print_buffer.h"
#include "platform/printer.h"
#include "platform/sanitize.h"
#include "tools/command.h"

namespace pm::tools {
namespace {

// Messages carry outside text (the arguments, what SQLite or the printer said): through the
// sanitizer only.
int fail(const std::string& message, int status) {
  std::fprintf(stderr, "promaven: %s\n", sanitize::utf8(message).c_str());
  return status;
}

}  // namespace

bool choose_sheet(const Options& options, std::optional<labels::SheetChoice>* sheet,
                  std::string* error) {
  sheet->reset();
  std::optional<std::string> sheet_name = options.labels;
  if (!sheet_name) {
    if (const char* env = std::getenv("PROMAVEN_LABELS"); env != nullptr && *env != '\0')
      sheet_name = env;
  }
  if (!sheet_name) {
    if (options.start_at) {
      *error = "--start-at needs a label sheet (--labels SHEET)";
      return false;
    }
    return true;
  }
  auto found = labels::find_sheet(*sheet_name, error);
  if (!found) return false;
  labels::SheetChoice choice{*found, 1};
  if (options.start_at) {
    const std::string& s = *options.start_at;
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 1 || n > found->per_page()) {
      *error = "--start-at takes a label of the sheet, 1 to " + std::to_string(found->per_page());
      return false;
    }
    choice.start_at = n;
  }
  *sheet = std::move(choice);
  return true;
}

namespace {

// What the labels command was asked: the command line with its own options merged in, which
// labels, and on what.
struct LabelsRequest {
  Options options;
  labels::Pick pick = labels::Pick::ALL;
  std::string selection;
  std::optional<labels::SheetChoice> sheet;
};

std::optional<LabelsRequest> parse(const Options& given, std::string* error) {
  auto refused = [&](const std::string& why) {
    *error = why;
    return std::nullopt;
  };
  // The command's own options may stand anywhere after its name.
  LabelsRequest o{.options = given, .selection = {}, .sheet = {}};
  Options& options = o.options;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < given.args.size(); ++i) {
    const std::string& a = given.args[i];
    auto* slot = i > 0 && a.size() > 1 && a[0] == '-' ? value_option(options, a) : nullptr;
    if (!slot) {
      if (i > 0 && a.size() > 1 && a[0] == '-') return refused("unknown option " + a + " (try --help)");
      args.push_back(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      *slot = a.substr(eq + 1);
    } else if (i + 1 < given.args.size()) {
      *slot = given.args[++i];
    } else {
      slot->reset();
    }
    if (!*slot || (*slot)->empty()) return refused(a.substr(0, eq) + " needs a value");
  }
  constexpr const char* kUse = "labels takes all, class VALUE or product VALUE";
  if (args.size() < 2) return refused(kUse);
  const std::string_view what = args[1];
  if (what == "all" && args.size() == 2) {
    o.pick = labels::Pick::ALL;
  } else if (what == "class" && args.size() == 3) {
    o.pick = labels::Pick::CLASS;
  } else if (what == "product" && args.size() == 3) {
    o.pick = labels::Pick::PRODUCT;
  } else {
    return refused(kUse);
  }
  if (o.pick != labels::Pick::ALL) o.selection = args[2];
  if (!choose_sheet(options, &o.sheet, error)) return std::nullopt;
  if (options.output && options.printer) return refused("-o and --printer both name a destination");
  if (options.preview && !o.sheet) return refused("--preview needs a label sheet (--labels SHEET)");
  return o;
}

int run(const std::any& parsed, const Invocation& at) {
  const auto& [options, pick, selection, sheet] = std::any_cast<const LabelsRequest&>(parsed);
  const std::string name = at.records.name();
  data::Mok mok(at.records);
  data::Shared shared;
  try {
    mok.OPEN();
    if (mok.ERRORCODE() == data::E_REBUILD) {
      // As the program does at start-up: the records are there, their keys are made again.
      fail(name + ": rebuilding its keys first", 0);
      mok.BUILD();
    } else if (mok.ERRORCODE() != 0 && mok.ERRORCODE() != data::E_READ_ONLY) {
      return fail("cannot open " + name + ": " + std::string(mok.ERROR()) +
                      (mok.detail().empty() ? "" : " (" + std::string(mok.detail()) + ")"),
                  1);
    }
    if (pick != labels::Pick::ALL) shared.SELECTION = selection;
    if (options.preview) {
      std::string error;
      if (!labels::preview_labels(mok, shared, pick, *sheet, *options.preview, &error))
        return fail(error, 1);
      return 0;
    }
    const std::optional<std::string> dest = options.output ? options.output : options.printer;
    // Labels never go into the record file or its journal.
    const std::vector<std::string> keep_off = {"MOK.DAT"};
    auto printer =
        platform::buffered(sheet ? platform::choose_pdf_printer(dest, sheet->sheet.media, keep_off)
                                 : platform::choose_printer(dest, keep_off));
    const labels::RunResult result = labels::print_labels(mok, shared, pick, *printer, sheet);
    // The printer's texts are the screen's code page 437.
    if (result.failure) return fail("labels not printed: " + sanitize::cp437(*result.failure), 1);
    std::fprintf(stderr, "promaven: %s\n",
                 sanitize::cp437(labels::notice_of(result, pick, shared.SELECTION.view(),
                                                   printer->destination()))
                     .c_str());
    return 0;
  } catch (const data::FatalError& e) {
    return fail(name + ": " + e.what(), 1);
  }
}

}  // namespace

extern const Command kLabelsCommand = {
    .name = "labels",
    .usage =
        [] {
          return std::vector<Usage>{
              {"labels all|class VALUE|product VALUE [--labels SHEET] [--start-at N]\n"
               "                       [-o FILE | --printer DEST | --preview FILE.png]",
               "print mailing labels without the screens"}};
        },
    .after_error = AfterUsageError::kNothing,
    .parse = [](const Options& o, std::string* error) { return held(parse(o, error)); },
    .run = run,
};

}  // namespace pm::tools

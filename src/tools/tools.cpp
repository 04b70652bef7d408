#include "tools/tools.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/record.h"
#include "platform/output_file.h"
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/find.h"
#include "tools/import.h"
#include "tools/toolkit.h"

#ifndef PROMAVEN_VERSION
#define PROMAVEN_VERSION "unknown"
#endif

namespace pm::tools {
namespace {

namespace csv = tools::csv;
using data::Field;

constexpr const char* kUsage =
    "usage: promaven [--database URI] [--printer DEST] [--labels SHEET [--start-at N]]\n"
    "                                        run the program on MOK.DAT in this directory\n"
    "       promaven create                  make an empty MOK.DAT here\n"
    "       promaven import [OPTIONS] FILE.csv\n"
    "                                        add the records of a CSV file (- for standard\n"
    "                                        input) to MOK.DAT\n"
    "       promaven export [--bom] [FILE.csv]\n"
    "                                        write every record as CSV (to standard output)\n"
    "       promaven export --xlsx FILE.xlsx\n"
    "                                        the same as a workbook for spreadsheet programs\n"
    "       promaven export --vcard FILE.vcf\n"
    "                                        one address card (vCard 4.0) per vendor\n"
    "       promaven check                   verify MOK.DAT\n"
    "       promaven find TEXT [--view product|class|vendor|line] [--csv]\n"
    "                                        the records whose fields or notes mention TEXT,\n"
    "                                        one line each in the view's order\n"
    "       promaven labels all|class VALUE|product VALUE [--labels SHEET] [--start-at N]\n"
    "                       [-o FILE | --printer DEST | --preview FILE.png]\n"
    "                                        print mailing labels without the screens\n"
    "       promaven --help | --version\n"
    "\n"
    "--database URI (or PROMAVEN_DATABASE), given before the command, keeps the records in a\n"
    "PostgreSQL database instead, shared by every program that names it; URI is a libpq\n"
    "connection URI or keyword string (a password belongs in ~/.pgpass, not in URI).\n"
    "\n"
    "CSV files have a header row naming the columns: the record's fields\n"
    "PRODUCT CLASS LINE VENDOR CONTACT VOICE FAX TOLL ADD_1 ADD_2 CITY STATE ZIP TIME_ZON\n"
    "PROD_TIM ESTABLIS EXTENSIO FEDID CATALOG SAMPLES NOTE, and COMMENTS for the notes page,\n"
    "or other common names for them (see the manual). They are UTF-8 (with or without a\n"
    "byte-order mark) or UTF-16 with one; the separator is a comma, semicolon or tab.\n"
    "\n"
    "import options:\n"
    "  --encoding NAME     the file's encoding, as iconv names it (windows-1252, latin1 ...)\n"
    "  --delimiter C       the separator: , ; or tab (otherwise told by the header line)\n"
    "  --map 'Header=FIELD,...'  which field a column holds (FIELD - ignores the column)\n"
    "  --skip-unknown      ignore columns that name no field\n"
    "  --replace           write ? for characters code page 437 cannot show\n"
    "  --strict            refuse values longer than their field instead of cutting them\n"
    "  --skip-duplicates   leave out records equal to one already in MOK.DAT\n"
    "\n"
    "Labels are the raw stream for continuous label stock unless a sheet is chosen with\n"
    "--labels SHEET or PROMAVEN_LABELS: 5160 5161 5162 5163 5164 (US Letter), L7160 L7161\n"
    "L7163 L7165 (A4), or a sheet file (see the man page); they are then a PDF document.\n";

// ---- export ----------------------------------------------------------------------------------

struct ExportOptions {
  enum class Kind { kCsv, kWorkbook, kVcard } kind = Kind::kCsv;
  std::string file;  // empty: CSV to standard output
  bool bom = false;
};

std::optional<ExportOptions> parse_export(const std::vector<std::string>& args,
                                          std::string* error) {
  ExportOptions o;
  ToolArgs words(args);
  std::string a;
  std::string file;
  while (words.next_option(&a)) {
    const bool workbook = words.value_of(a, "--xlsx", &file);
    if (a == "--bom") {
      o.bom = true;
    } else if (workbook || words.value_of(a, "--vcard", &file)) {
      if (file.empty()) {
        *error = (workbook ? "--xlsx" : "--vcard") + std::string(" needs a file");
        return std::nullopt;
      }
      if (o.kind != ExportOptions::Kind::kCsv) {
        *error = "export writes one kind of file at a time";
        return std::nullopt;
      }
      o.kind = workbook ? ExportOptions::Kind::kWorkbook : ExportOptions::Kind::kVcard;
      o.file = file;
    } else {
      *error = "export: unknown option " + a;
      return std::nullopt;
    }
  }
  const std::vector<std::string>& files = words.operands();
  if (o.kind == ExportOptions::Kind::kCsv) {
    if (files.size() > 1) {
      *error = "export takes at most one file";
      return std::nullopt;
    }
    if (!files.empty()) o.file = files[0];
  } else if (!files.empty() || o.bom) {
    *error = "--xlsx and --vcard take their file and nothing else";
    return std::nullopt;
  }
  return o;
}

void write_csv(data::Mok& mok, platform::OutputFile& out, bool bom, std::size_t* count) {
  std::ostringstream buffer;
  if (bom) buffer << "\xEF\xBB\xBF";
  std::vector<std::string> header;
  for (const data::FieldInfo& f : data::FIELDS) header.emplace_back(f.name);
  header.emplace_back("COMMENTS");
  csv::write_row(buffer, header);
  auto flush = [&] {
    const std::string s = buffer.str();
    buffer.str({});
    if (!out.write(s)) throw ExportFailed{out.error()};
  };
  each_record(mok, [&] {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
      values.push_back(exported_text(mok.rec, static_cast<Field>(i)));
    }
    values.push_back(exported_memo(mok.COMMENTS));
    csv::write_row(buffer, values);
    ++*count;
    if (buffer.tellp() > (1 << 20)) flush();
  });
  flush();
}

int export_records(const ExportOptions& o) {
  data::Mok mok(records());
  if (!open_file(mok, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const std::string target = o.file.empty() ? "standard output" : o.file;
  platform::OutputFile out;
  auto failed = [&](const std::string& why) {
    say(why);
    say("export failed" +
        (out.in_place() ? std::string() : "; " + target + " is as it was before"));
    return 1;
  };
  if (!(o.file.empty() ? out.open_descriptor(STDOUT_FILENO, target)
                       : out.open(target, {kDataFile})))
    return failed(out.error());
  std::size_t count = 0;
  std::size_t left_out = 0;
  try {
    switch (o.kind) {
      case ExportOptions::Kind::kCsv:
        write_csv(mok, out, o.bom, &count);
        break;
      case ExportOptions::Kind::kWorkbook:
        write_workbook(mok, out.path_to_write(), &count);
        break;
      case ExportOptions::Kind::kVcard:
        write_vcards(mok, out, &count, &left_out);
        break;
    }
  } catch (const ExportFailed& e) {
    return failed(e.why);
  } catch (const data::FatalError& e) {
    return failed(records_name() + ": " + e.what());
  }
  if (!out.commit()) return failed(out.error());
  const std::string to = o.file.empty() ? "" : " to " + target;
  if (o.kind == ExportOptions::Kind::kVcard) {
    say("exported " + std::to_string(count) + " vendors" + to);
    if (left_out) say(std::to_string(left_out) + " records without a VENDOR left out");
  } else {
    say("exported " + std::to_string(count) + " records" + to);
  }
  return 0;
}

// ---- check -----------------------------------------------------------------------------------

int check() {
  data::Mok mok(records());
  if (!open_file(mok, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const std::vector<std::string> problems = mok.verify();
  if (problems.size() == 1 && problems[0].starts_with("disk error")) {
    say(records_name() + " could not be checked: " + problems[0]);
    return 1;
  }
  for (const std::string& p : problems) say(records_name() + ": " + p);
  if (!problems.empty()) {
    say(records_name() + " is damaged: " + std::to_string(problems.size()) +
        " problem(s) found");
    return 1;
  }
  say(records_name() + ": " + std::to_string(mok.RECORDS()) +
      " records, no problems found");
  return 0;
}

}  // namespace

std::optional<std::string>* value_option(Options& o, std::string_view a) {
  const std::string_view name = a.substr(0, a.find('='));
  if (name == "--printer") return &o.printer;
  if (name == "--labels") return &o.labels;
  if (name == "--start-at") return &o.start_at;
  if (name == "--preview") return &o.preview;
  if (a == "-o") return &o.output;
  return nullptr;
}

std::optional<Options> parse_options(int argc, char** argv, bool* exit_now) {
  Options o;
  *exit_now = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The words after a tool's name, its own options among them, are the tool's.
    if (options_done || !o.args.empty() || a.empty() || a[0] != '-' || a == "-") {
      o.args.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      *exit_now = true;
      return o;
    } else if (a == "--version") {
      std::puts("promaven " PROMAVEN_VERSION);
      *exit_now = true;
      return o;
    } else if (a == "--database" || a.starts_with("--database=")) {
      char* value = nullptr;
      if (a == "--database") {
        if (i + 1 < argc) value = argv[++i];
      } else {
        value = argv[i] + std::strlen("--database=");
      }
      if (!value || !*value) {
        say("--database needs a connection string");
        return std::nullopt;
      }
      o.database = value;
      // The process title shows the command line: a password in it is blanked there.
      data::hide_password(value);
    } else if (auto* slot = value_option(o, a)) {
      const std::size_t eq = a.find('=');
      const std::string name(a.substr(0, eq));
      if (eq == std::string_view::npos) {
        if (i + 1 >= argc) {
          say(name + " needs a value");
          return std::nullopt;
        }
        *slot = argv[++i];
      } else {
        *slot = std::string(a.substr(eq + 1));
      }
      if ((*slot)->empty()) {
        say(name + " needs a value");
        return std::nullopt;
      }
    } else {
      say("unknown option " + std::string(a) + " (try --help)");
      return std::nullopt;
    }
  }
  if (!o.database) {
    const char* env = std::getenv("PROMAVEN_DATABASE");
    if (env && *env) o.database = env;
  }
  return o;
}

data::Location location(const Options& o) {
  data::Location at;
  at.path = kDataFile;
  if (o.database) at.database = *o.database;
  return at;
}

namespace {

int run_tool_unguarded(const std::vector<std::string>& args, const data::Location& where) {
  set_records(where);
  auto usage = [](const std::string& message) {
    say(message);
    std::fputs(kUsage, stderr);
    return 2;
  };
  if (args.empty()) return usage("no command given");
  const std::string& tool = args[0];
  if (tool == "create") {
    if (args.size() != 1) return usage("create takes no arguments");
    std::string message;
    if (!data::Mok::create(records(), &message)) {
      say(message);
      return 1;
    }
    say("created " + records_name());
    return 0;
  }
  if (tool == "import") {
    std::string error;
    auto o = parse_import(args, &error);
    if (!o) return usage(error);
    return import_records(*o, records_name());
  }
  if (tool == "export") {
    std::string error;
    auto o = parse_export(args, &error);
    if (!o) return usage(error);
    return export_records(*o);
  }
  if (tool == "check") {
    if (args.size() != 1) return usage("check takes no arguments");
    return check();
  }
  if (tool == "find") return find_records(args);
  return usage("unknown command " + echo(tool));
}

}  // namespace

// A tool never aborts: whatever goes wrong ends it with a message and a failure status. An
// import or a batch that was under way is undone as the record file closes.
int run_tool(const std::vector<std::string>& args, const data::Location& where) {
  try {
    return run_tool_unguarded(args, where);
  } catch (const std::bad_alloc&) {
    say(std::string(data::error_text(data::E_NO_MEMORY)) + ": not enough memory to go on");
  } catch (const data::FatalError& e) {
    say(records_name() + ": " + e.what());
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
  } catch (...) {
    say("internal error");
  }
  return 1;
}

}  // namespace pm::tools

#include "tools/tools.h"

#include <algorithm>
#include <any>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "tools/command.h"
#include "tools/toolkit.h"

#ifndef PROMAVEN_VERSION
#define PROMAVEN_VERSION "unknown"
#endif

namespace pm::tools {
namespace {

// The commands, in the order --help lists them.
const Command* const kCommands[] = {&kCreateCommand,  &kImportCommand,  &kExportCommand,
                                    &kCheckCommand,   &kFindCommand,    &kLabelsCommand,
                                    &kHistoryCommand, &kRestoreCommand, &kBackupCommand};

// The first line of --help, for the program itself, and the last.
constexpr Usage kProgram = {"[--database URI] [--printer DEST] [--labels SHEET [--start-at N]]",
                            "run the program on MOK.DAT in this directory"};
constexpr Usage kHelpAndVersion = {"--help | --version", ""};

// What --help says after the commands' lines.
constexpr std::string_view kDetails =
    "\n"
    "--database URI (or PROMAVEN_DATABASE), given before the command, keeps the records in a\n"
    "PostgreSQL database instead, shared by every program that names it; URI is a libpq\n"
    "connection URI or keyword string (a password belongs in ~/.pgpass, not in URI).\n"
    "--read-database URI names a nearby standby of it to read from; changes, and reads\n"
    "that must see them, go to --database.\n"
    "\n"
    "CSV files and workbooks (.xlsx, .ods: the first sheet) have a header row naming the\n"
    "columns: the record's fields\n"
    "PRODUCT CLASS LINE VENDOR CONTACT VOICE FAX TOLL ADD_1 ADD_2 CITY STATE ZIP TIME_ZON\n"
    "PROD_TIM ESTABLIS EXTENSIO FEDID CATALOG SAMPLES NOTE, and COMMENTS for the notes page,\n"
    "or other common names for them (see the manual). CSV files are UTF-8 (with or without\n"
    "a byte-order mark), UTF-16 with one, or the encoding their bytes tell; the separator\n"
    "is a comma, semicolon or tab.\n"
    "\n"
    "import options:\n"
    "  --encoding NAME     the file's encoding, as iconv names it (windows-1252, latin1 ...)\n"
    "  --delimiter C       the separator: , ; or tab (otherwise told by the header line)\n"
    "  --map 'Header=FIELD,...'  which field a column holds (FIELD - ignores the column)\n"
    "  --skip-unknown      ignore columns that name no field\n"
    "  --replace           write ? for characters code page 437 cannot show\n"
    "  --strict            refuse values longer than their field instead of cutting them,\n"
    "                      and values that would need a repair\n"
    "  --skip-duplicates   leave out records equal to one already in MOK.DAT\n"
    "  --rejects FILE      import the good rows and write the refused ones to FILE\n"
    "                      (otherwise a refused row means nothing is imported)\n"
    "  --sheet NAME        the sheet of a workbook to read\n"
    "  --raw-values        keep a leading ' (which export puts before =, + and @)\n"
    "\n"
    "Labels are the raw stream for continuous label stock unless a sheet is chosen with\n"
    "--labels SHEET or PROMAVEN_LABELS: 5160 5161 5162 5163 5164 (US Letter), L7160 L7161\n"
    "L7163 L7165 (A4), or a sheet file (see the man page); they are then a PDF document.\n";

// Where the summaries of --help start.
constexpr std::size_t kSummaryColumn = 40;

// One entry of --help: `lead`, "promaven" and the synopsis, then the summary at its column,
// on the same line when the synopsis leaves two blanks or more before it.
void add_usage(std::string* out, std::string_view lead, const Usage& u) {
  ((*out += lead) += "promaven ") += u.synopsis;
  bool first = true;
  for (std::string_view rest = u.summary; !rest.empty(); first = false) {
    const std::size_t column = out->size() - (out->rfind('\n') + 1);
    if (first && column + 2 <= kSummaryColumn) {
      out->append(kSummaryColumn - column, ' ');
    } else {
      out->append("\n").append(kSummaryColumn, ' ');
    }
    const std::size_t nl = rest.find('\n');
    *out += rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  *out += '\n';
}

std::string help_text() {
  std::string out;
  add_usage(&out, "usage: ", kProgram);
  for (const Command* c : kCommands) {
    for (const Usage& u : c->usage()) add_usage(&out, "       ", u);
  }
  add_usage(&out, "       ", kHelpAndVersion);
  return out + std::string(kDetails);
}

}  // namespace

std::optional<std::any> no_words(const Options& options, std::string* error) {
  if (options.args.size() == 1) return std::any();
  *error = options.args[0] + " takes no arguments";
  return std::nullopt;
}

std::optional<std::string>* value_option(Options& o, std::string_view a) {
  const std::string_view name = a.substr(0, a.find('='));
  if (name == "--printer") return &o.printer;
  if (name == "--labels") return &o.labels;
  if (name == "--start-at") return &o.start_at;
  if (name == "--preview") return &o.preview;
  if (name == "--offset") return &o.offset;
  if (a == "-o") return &o.output;
  return nullptr;
}

namespace {

// The slot of an option naming a database (--database, --read-database); nullptr for any other
// word.
std::optional<std::string>* database_option(Options& o, std::string_view a) {
  const std::string_view name = a.substr(0, a.find('='));
  if (name == "--database") return &o.database;
  if (name == "--read-database") return &o.read_database;
  return nullptr;
}

}  // namespace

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
      std::fputs(help_text().c_str(), stdout);
      *exit_now = true;
      return o;
    } else if (a == "--version") {
      std::puts("promaven " PROMAVEN_VERSION);
      *exit_now = true;
      return o;
    } else if (auto* uri = database_option(o, a)) {
      const std::string name(a.substr(0, a.find('=')));
      char* value = nullptr;
      if (a == name) {
        if (i + 1 < argc) value = argv[++i];
      } else {
        value = argv[i] + name.size() + 1;
      }
      if (!value || !*value) {
        say(name + " needs a connection string");
        return std::nullopt;
      }
      *uri = value;
      // The process title shows the command line: a password in it is blanked there.
      data::hide_password(value);
    } else if (a == "--raw") {
      o.raw = true;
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
  if (o.read_database && !o.database) {
    say("--read-database needs --database: changes go to the database it names");
    return std::nullopt;
  }
  return o;
}

data::Location location(const Options& o) {
  data::Location at;
  at.path = data::kRecordFile;
  if (o.database) at.database = *o.database;
  if (o.read_database) at.read_database = *o.read_database;
  return at;
}

namespace {

int run_unguarded(const Options& options, const data::Location& where, const Command** running) {
  auto usage = [](const Command* c, const std::string& message) {
    say(message);
    const AfterUsageError after = c ? c->after_error : AfterUsageError::kHelp;
    if (after == AfterUsageError::kHelp) std::fputs(help_text().c_str(), stderr);
    if (after == AfterUsageError::kOwnUsage) {
      std::string own;
      for (const Usage& u : c->usage()) add_usage(&own, "usage: ", {u.synopsis, ""});
      own.pop_back();
      // One message per line: a synopsis may go on over several.
      for (std::size_t start = 0, end; start <= own.size(); start = end + 1) {
        end = std::min(own.find('\n', start), own.size());
        say(own.substr(start, end - start));
      }
    }
    return 2;
  };
  if (options.args.empty()) return usage(nullptr, "no command given");
  const Command* const* found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const Command* c) { return c->name == options.args[0]; });
  if (found == std::end(kCommands))
    return usage(nullptr, "unknown command " + echo(options.args[0]));
  const Command& command = **found;
  *running = &command;
  std::string error;
  const std::optional<std::any> parsed = command.parse(options, &error);
  if (!parsed) return usage(&command, error);
  return command.run(*parsed, {options, where});
}

// A command never aborts: whatever goes wrong ends it with a message and a failure status. An
// import or a batch that was under way is undone as the record file closes.
int run_guarded(const Options& options, const data::Location& where) {
  const Command* running = nullptr;
  try {
    return run_unguarded(options, where, &running);
  } catch (const std::bad_alloc&) {
    say(std::string(data::error_text(data::E_NO_MEMORY)) + ": not enough memory to go on");
  } catch (const data::FatalError& e) {
    say(where.name() + ": " + e.what());
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
  } catch (...) {
    say("internal error");
  }
  return running ? running->trouble : 1;
}

}  // namespace

int run_command(const Options& options) {
  return run_guarded(options, location(options));
}

int run_tool(const std::vector<std::string>& args, const data::Location& where) {
  Options options;
  options.args = args;
  if (!where.database.empty()) options.database = where.database;
  if (!where.read_database.empty()) options.read_database = where.read_database;
  return run_guarded(options, where);
}

}  // namespace pm::tools

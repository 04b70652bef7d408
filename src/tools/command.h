// One command of the command line, and the table of them: --help, the usage errors and the
// dispatch all come from it (tools.cpp). A new command is one row there and its own file.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "tools/tools.h"

namespace pm::tools {

// A line of --help: what follows "promaven" (further lines of it start with the blanks that
// place them), and what it does (lines ended by '\n' but the last).
struct Usage {
  std::string_view synopsis;
  std::string_view summary;
};

// What a usage error says after its message: all of --help, the command's own usage line, or
// nothing more.
enum class AfterUsageError { kHelp, kOwnUsage, kNothing };

// What a command is given to run: the whole command line, and where the records are.
struct Invocation {
  const Options& options;
  const data::Location& records;
};

// A command, filled by field name in the command's own file; tools.cpp lists them.
struct Command {
  std::string_view name;
  // Its lines in --help.
  std::vector<Usage> (*usage)();
  AfterUsageError after_error;
  // Reads options.args (args[0] is the name): what the command was asked, held for `run`, or
  // nullopt with the reason in *error on a usage error.
  std::optional<std::any> (*parse)(const Options& options, std::string* error);
  // Runs what `parse` read; returns the exit status.
  int (*run)(const std::any& parsed, const Invocation& at);
  // The exit status when it fails (find's is 2, as grep's: 1 is its "none found").
  int trouble = 1;
};

// What a parse that reads its words into a T gives `run` (nullopt stays nullopt).
template <typename T>
std::optional<std::any> held(std::optional<T> parsed) {
  if (!parsed) return std::nullopt;
  return std::any(std::move(*parsed));
}

// The parse of a command that takes no words after its name.
std::optional<std::any> no_words(const Options& options, std::string* error);

extern const Command kCreateCommand;
extern const Command kImportCommand;
extern const Command kExportCommand;
extern const Command kCheckCommand;
extern const Command kFindCommand;
extern const Command kLabelsCommand;
extern const Command kHistoryCommand;
extern const Command kRestoreCommand;
extern const Command kBackupCommand;

}  // namespace pm::tools

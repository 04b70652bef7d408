// The program's command line, and the commands that run without the screens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mok.h"

namespace pm::tools {

struct Options {
  std::optional<std::string> printer;        // --printer DEST
  std::optional<std::string> database;       // --database URI, or PROMAVEN_DATABASE
  std::optional<std::string> read_database;  // --read-database URI: a standby to read from
  std::optional<std::string> labels;         // --labels SHEET
  std::optional<std::string> start_at;       // --start-at N
  std::optional<std::string> output;         // -o FILE (the labels command)
  std::optional<std::string> preview;        // --preview FILE.png (the labels command)
  std::optional<std::string> offset;         // --offset X,Y (millimetres), or PROMAVEN_OFFSET
  bool raw = false;                          // --raw: the raw stream even to a queue with a driver
  std::vector<std::string> args;             // what is left: a command's name and its words
};

// The slot of an option that takes a value ("--printer", "--labels", "--start-at",
// "--preview", "--offset", "-o"), given as "--name VALUE" or "--name=VALUE"; nullptr for any other
// word.
std::optional<std::string>* value_option(Options& o, std::string_view arg);

// Parses the command line. Returns nullopt (after printing a message to stderr) on a usage
// error; `exit_now` is set for --help and --version, which print and want exit status 0.
// A password given in a --database or --read-database value is blanked in argv (the process
// title).
std::optional<Options> parse_options(int argc, char** argv, bool* exit_now);

// Where the records are: the database the options name, or MOK.DAT in the current directory.
data::Location location(const Options& o);

// Runs the command options.args names (create, import, export, check, find, labels) on the
// records at location(options); returns its exit status. Messages go to stderr (export
// without FILE and find write to stdout).
int run_command(const Options& options);
// Runs the command the words `args` name on the records at `where`, as run_command does.
int run_tool(const std::vector<std::string>& args, const data::Location& where = {});

}  // namespace pm::tools

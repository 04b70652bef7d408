// What the command-line tools share: their messages, their command words and the opening of
// the records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "tools/csv.h"

namespace pm::tools {

// One message line on stderr, "promaven: " before it.
void say(const std::string& message);
// "FILE:LINE:COLUMN".
std::string where(const std::string& file, tools::csv::Position at);
// A value from the input, echoed in a message: quoted, and cut when long.
std::string echo(std::string_view value);

// The words after a tool's name, one at a time: options, their values ("--name VALUE" or
// "--name=VALUE") and the operands, which collect in operands(); "--" ends the options.
class ToolArgs {
 public:
  explicit ToolArgs(const std::vector<std::string>& args) : args_(args) {}
  // The next option, into *option; false when every word has been seen.
  bool next_option(std::string* option);
  // When *option is --`name` (with its value joined by '=' or not): true, with the value in
  // *value, empty when none follows.
  bool value_of(const std::string& option, std::string_view name, std::string* value);
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  const std::vector<std::string>& args_;
  std::size_t i_ = 0;  // args_[0] is the tool's name
  bool options_done_ = false;
  std::vector<std::string> operands_;
};

// Where temporary files go: $TMPDIR, else /tmp.
std::string temporary_dir();

// "1 record", "2 records".
std::string plural(std::size_t n, std::string_view one, std::string_view many);

// A tool's side of a wait for the record file's server: one line on stderr when the server is
// found not answering (once per wait), saying for how long it is tried again; Ctrl-C or SIGTERM
// ends the tool meanwhile as at any other time. Nothing is said of a statement that is only
// slow. open_file hands it to the file; `create` passes it on.
data::Waiter& tool_waiter();

// Opens `mok`, the records at `at`, for a tool. `accept` says which outcomes besides 0 the tool
// can work with; any other gives false, said as "cannot open NAME: ERROR" and, for a record
// file, with what to do about it (hints.h): how to make a missing one, who holds one in use.
bool open_file(data::Mok& mok, const data::Location& at, const std::vector<int>& accept);

// As open_file, for a tool that needs every key: keys that must be rebuilt are rebuilt first,
// and that is said.
bool open_rebuilt(data::Mok& mok, const data::Location& at, std::vector<int> accept = {});

}  // namespace pm::tools

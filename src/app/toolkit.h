// What the command-line tools share: their messages, their command words and the record file
// they open.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.h"
#include "data/mok.h"

namespace pm::app {

inline constexpr const char* kDataFile = data::kRecordFile;

// Where the records of the command being run are: MOK.DAT here, or the database --database or
// PROMAVEN_DATABASE names (run_tool sets it).
const data::Location& records();
void set_records(const data::Location& where);
// How messages name them: the file, or the connection string without its password.
std::string records_name();

// One message line on stderr, "promaven: " before it.
void say(const std::string& message);
// "FILE:LINE:COLUMN".
std::string where(const std::string& file, data::csv::Position at);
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

// Opens the records for a tool. `accept` says which outcomes besides 0 the tool can work with.
bool open_file(data::Mok& mok, std::initializer_list<int> accept);

}  // namespace pm::app

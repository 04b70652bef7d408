// What the command-line tools share: their messages, the record file they open, and the safe
// replacement of a file they write.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.h"
#include "data/mok.h"

namespace pm::app {

inline constexpr const char* kDataFile = "MOK.DAT";

// One message line on stderr, "promaven: " before it.
void say(const std::string& message);
// "FILE:LINE:COLUMN".
std::string where(const std::string& file, data::csv::Position at);
// Text from a file or the command line as it may stand in a message: printable characters as
// they are, anything else (control characters, bytes that are not UTF-8) as \xNN.
std::string shown(std::string_view text);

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

// Opens MOK.DAT for a tool. `accept` says which outcomes besides 0 the tool can work with.
bool open_file(data::Mok& mok, std::initializer_list<int> accept);

// Writes `target` through a temporary file beside it: `write` fills the file at the path it is
// given (and returns false, with *error set, when it cannot). Only a complete, synced file
// replaces the target, so a failure leaves any old file as it was. False, with the reason in
// *error, when anything failed.
bool replace_file(const std::string& target,
                  const std::function<bool(const std::string& temp, std::string* error)>& write,
                  std::string* error);
// The same for a writer of a stream.
bool replace_file(const std::string& target, const std::function<bool(std::FILE*)>& write,
                  std::string* error);

}  // namespace pm::app

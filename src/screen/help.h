// The help file: topics by help keyword, read from a small text format (docs/help-format.md).
//
// The file is looked for when help is first asked for, and read once it is found. A file that is
// missing, unreadable, binary or huge never fails the program: lookups then report NoFile or
// NoTopic, and every topic is cut to what fits a framed window on the 80x25 screen.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::screen {

// Limits of one topic: the lines fit inside a frame on the 80x25 screen.
inline constexpr std::size_t HELP_MAX_WIDTH = 76;
inline constexpr std::size_t HELP_MAX_LINES = 21;
// Bytes read from a help file at most; the rest is ignored.
inline constexpr std::size_t HELP_MAX_BYTES = 1 << 20;

struct HelpTopic {
  std::string title;               // the keyword as written in the file
  std::vector<std::string> lines;  // code page 437, each at most HELP_MAX_WIDTH
};

// Topics by upper-cased keyword. Lines before the first "[KEYWORD]" line and lines starting
// with '#' are ignored; trailing blank lines of a topic are dropped; tabs become blanks; UTF-8
// text is converted to code page 437 (a character without a form there becomes '?'); control
// bytes become blanks.
std::map<std::string, HelpTopic> parse_help(std::string_view text);

// The places a help file of that name is looked for, in order: the name itself (a relative
// name: in the current directory, shown as an absolute path); the name's file part in
// ../share/promaven next to the directory of the running executable (where it is installed);
// and, when the executable lies in a build tree (the nearest directory above it holding
// CMakeCache.txt), in that tree's share/promaven, which the build links to the source's copy.
std::vector<std::string> help_file_places(const std::string& name);
// The first of those places that holds a regular file; nullopt when none does.
std::optional<std::string> locate_help_file(const std::string& name);

class Help {
 public:
  enum class Status { Found, NoFile, NoTopic };

  void set_file(std::string name);
  // Reads the file the first time it can be found.
  Status find(std::string_view keyword, HelpTopic* topic);
  // Where the file was looked for, for the message when it is not found.
  std::vector<std::string> places() const { return help_file_places(name_); }

 private:
  std::string name_;
  bool loaded_ = false;
  std::map<std::string, HelpTopic> topics_;
};

}  // namespace pm::screen

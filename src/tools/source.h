// The text an import reads: a file or standard input, decoded to UTF-8 (UTF-8 itself, UTF-16
// told by its byte-order mark, or the encoding named with --encoding), with the separator of
// its header line.
#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "tools/import.h"

namespace pm::tools {

// The file itself when it is UTF-8 and can be read twice (once for the header line that tells
// the separator), otherwise its whole text in memory, converted to UTF-8.
class Source {
 public:
  // Opens o.path ("-": standard input). False, with the reason in *error, when it cannot be
  // read or is not text in its encoding.
  bool open(const ImportOptions& o, std::string* error);

  // The UTF-8 text. REQUIRES: open() returned true.
  std::istream& stream() { return *stream_; }
  char separator() const { return separator_; }
  // For messages: the path, or "stdin".
  const std::string& name() const { return name_; }

 private:
  // The header line is looked for in this much of the start.
  static constexpr std::size_t kHead = 1 << 16;
  // Input read whole (standard input, another encoding) is held in memory up to this size.
  static constexpr std::size_t kMaxInMemory = std::size_t{512} << 20;

  struct Memory : std::streambuf {
    explicit Memory(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
  };

  bool open_file(const std::string& path, std::string* error);
  // The whole input in memory (`head` already read), decoded; *head becomes its start.
  bool read_whole(const ImportOptions& o, bool utf8, std::string* head, std::string* error);
  bool check_utf8_start(std::string_view s, std::string* error) const;
  std::size_t line_of(std::size_t offset) const;
  std::string read_head();
  bool rewind();
  bool read_rest(std::string* s);
  static bool read_stdin(std::string* s);

  std::string name_;
  std::ifstream file_;
  std::string text_;
  std::unique_ptr<Memory> buffer_;
  std::unique_ptr<std::istream> stream_;
  char separator_ = ',';
};

}  // namespace pm::tools

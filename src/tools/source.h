// The text an import reads: a file or standard input, streamed as UTF-8 (UTF-8 itself, UTF-16
// told by its byte-order mark, the encoding named with --encoding, or the one its bytes tell
// when they are no UTF-8), with the separator of its header line; or a workbook, whose rows
// the sheet reader gives.
#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/recode.h"
#include "tools/import.h"
#include "tools/sheet_reader.h"

namespace pm::tools {

class Source {
 public:
  Source();
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens o.path ("-": standard input). False, with the reason in *error, when it cannot be
  // read or is not text in its encoding.
  bool open(const ImportOptions& o, std::string* error);

  // A workbook (xlsx, ods): its rows come from a SheetReader on workbook_path(), not from
  // stream().
  FileKind kind() const { return kind_; }
  // The workbook's file: the one named, or the temporary copy of standard input.
  const std::string& workbook_path() const { return workbook_path_; }
  // The UTF-8 text. REQUIRES: open() returned true and kind() is text.
  std::istream& stream() { return *stream_; }
  char separator() const { return separator_; }
  // Lines end with CR alone.
  bool cr_lines() const { return cr_lines_; }
  // For messages: the path, or "stdin".
  const std::string& name() const { return name_; }
  // Why the text ended before the input did (a byte not valid in its encoding); checked
  // after the last row.
  std::optional<std::string> failure() const;

 private:
  // The header line is looked for in this much of the start.
  static constexpr std::size_t kHead = 1 << 16;

  bool open_input(const ImportOptions& o, std::string* error);
  // Standard input (`head` already read) into a temporary file, for a workbook.
  bool spool(const std::string& head, std::string* error);
  bool check_utf8_start(std::string_view s, std::string* error) const;
  std::string read_head();
  bool rewind();

  std::string name_;
  std::string encoding_;  // empty: UTF-8 as it is
  std::string workbook_path_;
  std::string spooled_;  // the temporary file standard input went to, removed at the end
  FileKind kind_ = FileKind::text;
  std::ifstream file_;
  std::unique_ptr<std::streambuf> stdin_;  // standard input, read through its descriptor
  std::streambuf* in_ = nullptr;           // the one of them being read
  std::unique_ptr<recode::Utf8Stream> utf8_;
  std::unique_ptr<std::istream> stream_;
  char separator_ = ',';
  bool cr_lines_ = false;
};

}  // namespace pm::tools

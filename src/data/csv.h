// Comma-separated values (RFC 4180), read strictly and written minimally.
//
// Reading: fields are separated by commas (or another separator chosen by the caller, such as
// ';' or a tab) and rows end with CR LF or LF; a field may be quoted
// with '"', and then holds commas, line breaks and doubled quotes ("" for one "). A quote
// inside an unquoted field, text after a closing quote, a bare CR outside quotes and an
// unterminated quoted field are errors. Empty lines are skipped; a UTF-8 byte order mark at the
// start is ignored. Bytes are passed through: decoding the text is the caller's business.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pm::data::csv {

// 1-based; columns count characters (UTF-8 sequences), not bytes.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const Position&) const = default;
};

struct Field {
  std::string value;
  Position start;  // of the field's first character (its opening quote when quoted)
  bool quoted = false;
};
using Row = std::vector<Field>;

struct Error {
  Position at;
  std::string message;
};

class Reader {
 public:
  explicit Reader(std::istream& in, char separator = ',');

  // Reads the next row into `row`. Returns false at the end of the input and on an error;
  // error() tells them apart.
  bool next(Row* row);
  const std::optional<Error>& error() const { return error_; }
  // The line of the input where the next row starts.
  std::size_t line() const { return pos_.line; }

 private:
  int peek() { return in_.sgetc(); }
  int get();
  bool fail(Position at, std::string message);

  std::streambuf& in_;
  int sep_;
  std::array<bool, 256> ends_unquoted_{};  // the separator, '"', CR and LF
  Position pos_;
  bool started_ = false;
  std::optional<Error> error_;
};

// The separator a header line uses: whichever of ',', ';' and a tab occurs most often outside
// quotes before the first line break (a comma when none does, and on a tie in that order).
char detect_separator(std::string_view header_line);

// Where byte `offset` of a field's value stands in the input.
Position locate(const Field& f, std::size_t offset);

// A field as written: quoted when it holds a comma, a quote, CR or LF, as is otherwise.
std::string quote(std::string_view value);
// One row: the fields quoted as needed, separated by commas, ended by CR LF.
void write_row(std::ostream& out, const std::vector<std::string>& fields);

}  // namespace pm::data::csv

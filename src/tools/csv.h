// Comma-separated values (RFC 4180), read strictly and written minimally.
//
// Reading: fields are separated by commas (or another separator chosen by the caller, such as
// ';' or a tab) and rows end with CR LF or LF; a field may be quoted
// with '"', and then holds commas, line breaks and doubled quotes ("" for one "). A quote
// inside an unquoted field, text after a closing quote, a bare CR outside quotes and an
// unterminated quoted field are errors. Empty lines are skipped; a UTF-8 byte order mark at the
// start is ignored. Bytes are passed through: decoding the text is the caller's business.
//
// Limits keep a hostile or broken input (a file of NUL bytes, /dev/zero) from growing without
// end: a field of more than kMaxField bytes and a line of more than kMaxLine bytes are errors,
// at the line and column where the limit is passed.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pm::tools::csv {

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

inline constexpr std::size_t kMaxField = 64 * 1024;   // bytes of one field's value
inline constexpr std::size_t kMaxLine = 1024 * 1024;  // bytes of one line of the input

struct Error {
  Position at;
  std::string message;
};

class Reader {
 public:
  explicit Reader(std::istream& in, char separator = ',', std::size_t max_field = kMaxField,
                  std::size_t max_line = kMaxLine);

  // Lines end with a CR alone, as old spreadsheet programs wrote them: every CR, quoted or
  // not, reads as a line feed.
  void set_cr_lines() { cr_lines_ = true; }

  // Reads the next row into `row`. Returns false at the end of the input and on an error;
  // error() tells them apart.
  bool next(Row* row);
  const std::optional<Error>& error() const { return error_; }
  // The line of the input where the next row starts.
  std::size_t line() const { return pos_.line; }
  // The row last read as a spreadsheet program numbers it: the first line of the input is
  // row 1, an empty line is a row of its own, and a line break inside quotes starts none.
  std::size_t row() const { return row_; }

 private:
  // After an error the input ends here.
  int peek() {
    if (error_) return std::char_traits<char>::eof();
    const int c = in_.sgetc();
    return c == '\r' && cr_lines_ ? '\n' : c;
  }
  int get();
  // The parts of next(): the byte-order mark at the start, the empty lines before a row, one
  // field of each kind. Each false on an error.
  bool skip_byte_order_mark();
  bool skip_empty_lines();
  bool read_quoted(Field& f);
  bool read_unquoted(Field& f);
  bool push(Field& f, int c, Position at);
  bool field_too_long(Position at);
  bool line_too_long(Position at);
  bool fail(Position at, std::string message);

  std::streambuf& in_;
  int sep_;
  std::size_t max_field_, max_line_;
  std::size_t line_bytes_ = 0;
  std::array<bool, 256> ends_unquoted_{};  // the separator, '"', CR and LF
  Position pos_;
  bool started_ = false;
  bool cr_lines_ = false;
  std::size_t row_ = 0;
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

}  // namespace pm::tools::csv

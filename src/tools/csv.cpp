#include "tools/csv.h"

#include <algorithm>

namespace pm::tools::csv {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

void advance(Position* p, unsigned char c) {
  if (c == '\n') {
    ++p->line;
    p->column = 1;
  } else if (!continuation(c)) {
    ++p->column;
  }
}

}  // namespace

Reader::Reader(std::istream& in, char separator, std::size_t max_field, std::size_t max_line)
    : in_(*in.rdbuf()),
      sep_(static_cast<unsigned char>(separator)),
      max_field_(max_field),
      max_line_(max_line) {
  for (int c : {sep_, int{'"'}, int{'\r'}, int{'\n'}})
    ends_unquoted_[static_cast<std::size_t>(c)] = true;
}

int Reader::get() {
  if (error_) return kEnd;
  int c = in_.sbumpc();
  if (c == kEnd) return c;
  if (c == '\r' && cr_lines_) c = '\n';
  if (c == '\n') {
    line_bytes_ = 0;
  } else if (++line_bytes_ > max_line_) {
    line_too_long(pos_);
    return kEnd;
  }
  advance(&pos_, static_cast<unsigned char>(c));
  return c;
}

bool Reader::push(Field& f, int c, Position at) {
  if (c == kEnd) return false;
  if (f.value.size() >= max_field_) return field_too_long(at);
  f.value.push_back(static_cast<char>(c));
  return true;
}

bool Reader::field_too_long(Position at) {
  return fail(at, "field longer than " + std::to_string(max_field_) + " bytes");
}

bool Reader::line_too_long(Position at) {
  return fail(at, "line longer than " + std::to_string(max_line_) + " bytes");
}

// The first error stands: what follows from it (the input ending early) is no news.
bool Reader::fail(Position at, std::string message) {
  if (!error_) error_ = Error{at, std::move(message)};
  return false;
}

bool Reader::skip_byte_order_mark() {
  if (peek() != 0xEF) return true;
  in_.sbumpc();
  if (in_.sbumpc() != 0xBB || in_.sbumpc() != 0xBF) {
    return fail({1, 1}, "the file starts with bytes that are not UTF-8");
  }
  return true;
}

bool Reader::skip_empty_lines() {
  for (;;) {
    if (peek() == '\n') {
      get();
      ++row_;
    } else if (peek() == '\r') {
      ++row_;
      const Position at = pos_;
      get();
      if (peek() != '\n') return fail(at, "carriage return without line feed");
      get();
    } else {
      return true;
    }
  }
}

bool Reader::read_quoted(Field& f) {
  f.quoted = true;
  get();
  for (;;) {
    const Position at = pos_;
    const int c = get();
    if (c == kEnd) return fail(f.start, "quoted field not closed");
    if (c == '"') {
      if (peek() != '"') break;
      get();
    }
    if (!push(f, c, at)) return false;
  }
  const int after = peek();
  if (after != sep_ && after != '\n' && after != '\r' && after != kEnd) {
    return fail(pos_, "text after the closing quote of a field");
  }
  return true;
}

// The common case, taken in chunks: no line break can occur here, so only the column moves.
bool Reader::read_unquoted(Field& f) {
  // Both limits become one count of the bytes the field may still take.
  char chunk[128];
  std::size_t k = 0;
  std::size_t taken = 0;
  const std::size_t field_room = max_field_;  // the value is empty here
  const std::size_t line_room = line_bytes_ < max_line_ ? max_line_ - line_bytes_ : 0;
  const std::size_t room = std::min(field_room, line_room);
  for (int c = peek(); c != kEnd && !ends_unquoted_[static_cast<std::size_t>(c)]; c = peek()) {
    if (taken == room) {
      line_bytes_ += taken;
      return taken == field_room ? field_too_long(pos_) : line_too_long(pos_);
    }
    ++taken;
    in_.sbumpc();
    pos_.column += !continuation(static_cast<unsigned char>(c));
    chunk[k++] = static_cast<char>(c);
    if (k == sizeof chunk) {
      f.value.append(chunk, k);
      k = 0;
    }
  }
  line_bytes_ += taken;
  f.value.append(chunk, k);
  if (peek() == '"') return fail(pos_, "quote inside an unquoted field");
  return true;
}

bool Reader::next(Row* row) {
  // The fields of the last row are reused: their strings keep their capacity, so a file of
  // many rows is read without an allocation per field.
  std::size_t n = 0;
  struct Trim {
    Row* row;
    std::size_t* n;
    ~Trim() { row->resize(*n); }
  } trim{row, &n};
  if (error_) return false;
  if (!started_) {
    started_ = true;
    // A byte order mark is not part of the first field.
    if (!skip_byte_order_mark()) return false;
  }
  // Empty lines hold no row.
  if (!skip_empty_lines()) return false;
  if (peek() == kEnd) return false;
  ++row_;

  for (;;) {
    if (n == row->size()) row->emplace_back();
    Field& f = (*row)[n];
    f.value.clear();
    f.quoted = false;
    f.start = pos_;
    if (!(peek() == '"' ? read_quoted(f) : read_unquoted(f))) return false;
    ++n;
    const int c = peek();
    if (c == sep_) {
      get();
      continue;
    }
    if (c == '\r') {
      const Position at = pos_;
      get();
      if (peek() != '\n') return fail(at, "carriage return without line feed");
    }
    if (peek() == '\n') get();
    return !error_;
  }
}

char detect_separator(std::string_view header_line) {
  std::size_t comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (char c : header_line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '\n') break;
      comma += c == ',';
      semicolon += c == ';';
      tab += c == '\t';
    }
  }
  if (semicolon > comma && semicolon >= tab) return ';';
  if (tab > comma && tab > semicolon) return '\t';
  return ',';
}

Position locate(const Field& f, std::size_t offset) {
  Position p = f.start;
  if (f.quoted) ++p.column;
  for (std::size_t i = 0; i < offset && i < f.value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(f.value[i]);
    advance(&p, c);
    if (c == '"' && f.quoted) ++p.column;  // written doubled
  }
  return p;
}

std::string quote(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void write_row(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.put(',');
    out << quote(fields[i]);
  }
  out << "\r\n";
}

}  // namespace pm::tools::csv

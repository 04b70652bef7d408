// Text from outside the program made safe to show: CSV cells and headers, values echoed in
// errors, SQLite messages, what the print spooler said, file names. Every message built from
// such text goes through here before it reaches stderr or the screen.
//
// - Control characters (C0, DEL, the C1 range U+0080..U+009F) and the invisible direction
//   embeddings, overrides, isolates and marks (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F,
//   U+061C) are shown as visible escapes: "\n", "\r", "\t", "\x1B", "\u009B", "\u202E". In a
//   one-line text, runs of blanks, tabs and line breaks become one blank instead, and leading
//   and trailing blanks go.
// - Invalid UTF-8 is replaced, byte by byte, by U+FFFD.
// - Text in code page 437 (the record file's own bytes) is converted to UTF-8 first; its bytes
//   0x01..0x1F and 0x7F are glyphs there and stay glyphs.
// The result is valid UTF-8 without a single control character (as_cp437: code page 437 text
// without a byte below 0x20 or 0x7F, '?' for what has no other form there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pm::sanitize {

enum class From { utf8, cp437 };

struct Options {
  From from = From::utf8;
  bool one_line = false;      // fold blanks and line breaks, trim the ends
  std::size_t max_chars = 0;  // when non-zero: at most this many characters, "..." ending a cut
};

// UTF-8 text safe for a terminal.
std::string text(std::string_view outside, Options options = {});
// The same as code page 437 text, for the screen.
std::string as_cp437(std::string_view outside, Options options = {});

// Shorthands for the common cases: a UTF-8 value or message, and a record-file value.
inline std::string utf8(std::string_view outside) {
  return text(outside);
}
inline std::string cp437(std::string_view stored) {
  return text(stored, {.from = From::cp437});
}

}  // namespace pm::sanitize

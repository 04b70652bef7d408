// Code page 437 <-> Unicode. Every byte 0..255 has a glyph (0x01..0x1F and 0x7F are the IBM
// glyph forms: smileys, card suits, arrows, the house), so any stored byte can be shown without
// ever sending a control character to the terminal. Byte 0 shows as a blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pm::cp437 {

// The Unicode code point shown for a code page 437 byte.
char32_t to_unicode(std::uint8_t byte);
// The code page 437 byte for a code point, if it has one. Besides the glyphs of to_unicode,
// ASCII control characters map to themselves only where explicitly allowed by the caller
// (see from_utf8).
std::optional<std::uint8_t> from_unicode(char32_t cp);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);
// UTF-8 text of a code page 437 byte string.
std::string to_utf8(std::string_view cp437);
void append_utf8(std::string& out, std::string_view cp437);

// Decodes the UTF-8 character at byte `at` of `in` (at < in.size()): its length in bytes, with
// the code point in *cp, or 0 when the bytes there are not UTF-8 (truncated, overlong, a
// surrogate, past U+10FFFF).
std::size_t decode_utf8(std::string_view in, std::size_t at, char32_t* cp);

// Converts UTF-8 text to code page 437. On failure returns nullopt and, when `bad_offset` is
// given, the byte offset of the first character that is invalid UTF-8 or has no code page 437
// form. Tab, CR and LF are kept as the bytes 0x09, 0x0D, 0x0A when keep_controls is true.
std::optional<std::string> from_utf8(std::string_view utf8, std::size_t* bad_offset = nullptr,
                                     bool keep_controls = false);

}  // namespace pm::cp437

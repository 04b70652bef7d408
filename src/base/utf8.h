// The program's one UTF-8 decoder: for the terminal's input, imported text, help files and
// messages from outside.
#pragma once

#include <cstddef>
#include <string_view>

namespace pm::utf8 {

struct Decoded {
  enum Kind { kChar, kShort, kBad };
  Kind kind = kBad;
  char32_t cp = 0;      // kChar: the code point
  std::size_t len = 0;  // kChar: its bytes; kBad: the bytes of the broken sequence (at least 1)
};

// Decodes the character at the start of `in` (not empty). kShort: the text ends inside a
// character that the bytes so far begin correctly. kBad: no UTF-8 there (a byte that cannot
// start a character, a missing continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF).
constexpr Decoded decode(std::string_view in) {
  const auto b0 = static_cast<unsigned char>(in[0]);
  if (b0 < 0x80) return {Decoded::kChar, b0, 1};
  const std::size_t len = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                          : b0 >= 0xE0 && b0 <= 0xEF ? 3
                          : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                     : 0;
  if (len == 0) return {Decoded::kBad, 0, 1};
  char32_t cp = b0 & (0x7F >> len);
  std::size_t have = 1;
  for (; have < len && have < in.size(); ++have) {
    const auto b = static_cast<unsigned char>(in[have]);
    if ((b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (have < len) return {have == in.size() ? Decoded::kShort : Decoded::kBad, 0, have};
  constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return {Decoded::kBad, 0, len};
  return {Decoded::kChar, cp, len};
}

}  // namespace pm::utf8

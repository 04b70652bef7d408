#include "platform/sanitize.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/cp437.h"

namespace pm::sanitize {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The embeddings and overrides, the isolates and the marks (LRM, RLM, ALM): each can change the
// order a terminal shows the characters around it in.
bool is_invisible_direction(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

bool is_break(char32_t cp) {
  return cp == ' ' || cp == '\n' || cp == '\r' || cp == '\t' || cp == '\v' || cp == '\f';
}

// The visible form of a control character.
std::string escape(char32_t cp) {
  switch (cp) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, cp < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
  return hex;
}

}  // namespace

std::string text(std::string_view in, Options options) {
  std::u32string out;
  // Enough is read to know whether the text must be cut.
  const std::size_t enough = options.max_chars == 0 ? SIZE_MAX : options.max_chars + 1;
  bool blank = false;  // one-line: a blank is owed before the next character
  auto put = [&](char32_t cp) {
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(cp);
  };
  for (std::size_t i = 0; i < in.size() && out.size() < enough;) {
    char32_t cp = 0;
    std::size_t len = 1;
    if (options.from == From::cp437) {
      cp = cp437::to_unicode(static_cast<std::uint8_t>(in[i]));
    } else {
      len = cp437::decode_utf8(in, i, &cp);
      if (len == 0) {
        cp = kReplacement;
        len = 1;
      }
    }
    i += len;
    if (options.one_line && is_break(cp)) {
      blank = true;
    } else if (is_control(cp) || is_invisible_direction(cp)) {
      for (char c : escape(cp)) put(static_cast<unsigned char>(c));
    } else {
      put(cp);
    }
  }
  if (options.max_chars != 0 && out.size() > options.max_chars) {
    const std::size_t keep = options.max_chars > 3 ? options.max_chars - 3 : 0;
    out.resize(keep);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += U"...";
    out.resize(std::min(out.size(), options.max_chars));
  }
  std::string utf8;
  utf8.reserve(out.size());
  for (char32_t cp : out) cp437::append_utf8(utf8, cp);
  return utf8;
}

std::string as_cp437(std::string_view outside, Options options) {
  const std::string safe = text(outside, options);
  std::string out;
  out.reserve(safe.size());
  for (std::size_t i = 0; i < safe.size();) {
    char32_t cp = 0;
    i += cp437::decode_utf8(safe, i, &cp);
    const std::optional<std::uint8_t> b =
        cp < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(cp))
                  : cp437::from_unicode(cp);
    // The glyphs stored at control bytes are left out too: the text may go on to places that
    // take those bytes as controls.
    out.push_back(b && *b >= 0x20 && *b != 0x7F ? static_cast<char>(*b) : '?');
  }
  return out;
}

}  // namespace pm::sanitize

// Fixed-width texts: left-aligned, blank-padded, no terminator. An assignment cuts to the width.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pm {

// Assigns `src` to the fixed-width text `dst`: cut to its width, padded with blanks.
inline void assign(std::span<char> dst, std::string_view src) {
  const std::size_t n = std::min(dst.size(), src.size());
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), ' ');
}

inline std::string_view view(std::span<const char> s) {
  return {s.data(), s.size()};
}

// The text without trailing blanks.
inline std::string_view rtrim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

inline bool is_blank(std::string_view s) {
  return rtrim(s).empty();
}

// Stored texts compare equal when equal after padding the shorter with blanks (texts of one
// width, as two values of a field, need no padding).
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() ? a == b : rtrim(a) == rtrim(b);
}

// A fixed-width text value of N characters, blank at first.
template <std::size_t N>
struct Text {
  std::array<char, N> c;
  Text() { c.fill(' '); }
  explicit Text(std::string_view s) { assign(c, s); }
  Text& operator=(std::string_view s) {
    assign(c, s);
    return *this;
  }
  std::string_view view() const { return {c.data(), N}; }
  std::string_view trimmed() const { return rtrim(view()); }
  std::span<char> span() { return c; }
  bool blank() const { return is_blank(view()); }
  static constexpr std::size_t size() { return N; }
  bool operator==(const Text&) const = default;
};

}  // namespace pm

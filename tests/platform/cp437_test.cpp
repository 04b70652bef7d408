#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

namespace pm::cp437 {
namespace {

TEST(Cp437, GlyphsOfControlBytesBoxLinesAndBlocks) {
  struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x1B, U'←'}, {0x7F, U'⌂'}, {0x82, U'é'},
      {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFF, U'\u00A0'},
  };
  for (auto c : cases) EXPECT_EQ(to_unicode(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(Cp437, EveryByteButNulRoundTripsThroughItsGlyph) {
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(from_unicode(to_unicode(static_cast<std::uint8_t>(b))), b) << "byte " << b;
  EXPECT_EQ(from_unicode(U' '), 0x20);  // the blank is a space, never NUL
  EXPECT_FALSE(from_unicode(0).has_value());
  EXPECT_FALSE(from_unicode(1).has_value());  // a raw control character has no glyph
  EXPECT_FALSE(from_unicode(U'€').has_value());
  EXPECT_EQ(from_unicode(U'μ'), 0xE6);  // look-alikes
  EXPECT_EQ(from_unicode(U'Ω'), 0xEA);
  EXPECT_EQ(from_unicode(U'β'), 0xE1);
}

// A glyph of another width would shift everything after it on its row.
TEST(Cp437, EveryGlyphTakesOneColumn) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(to_unicode(static_cast<std::uint8_t>(b)))), 1)
        << "byte " << b;
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(Cp437, Utf8BothWays) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(from_utf8(to_utf8(all)), all);
  EXPECT_EQ(to_utf8("\x01"
                    "A\xDB"),
            "☺A█");

  struct {
    std::string utf8;
    bool keep_controls;
    std::size_t bad;  // npos: converts
  } cases[] = {
      {"caf\xc3\xa9", false, std::string::npos},
      {"a\tb\r\n", true, std::string::npos},
      {"a\tb", false, 1},
      {"ab\x01", true, 2},
      {"a\xe2\x82\xac", false, 1},  // the euro sign has no code page 437 form
      {"\xc3(", false, 0},          // not UTF-8
      {"\xc0\xaf", false, 0},       // overlong
      {"x\xed\xa0\x80", false, 1},  // a surrogate
  };
  for (const auto& c : cases) {
    std::size_t bad = std::string::npos;
    const auto out = from_utf8(c.utf8, &bad, c.keep_controls);
    EXPECT_EQ(out.has_value(), c.bad == std::string::npos) << c.utf8;
    EXPECT_EQ(bad, c.bad) << c.utf8;
  }
}

}  // namespace
}  // namespace pm::cp437

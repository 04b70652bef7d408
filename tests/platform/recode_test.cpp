#include "platform/recode.h"

#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <string>

namespace pm::recode {
namespace {

// Everything the stream gives, read a byte at a time and in blocks alike.
std::string drain(Utf8Stream& s) {
  std::istream in(&s);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Utf8Stream, ConvertsHeadThenRestAcrossBlocks) {
  // Long enough that the 2-byte characters fall across the 64 KiB blocks.
  std::string latin;
  for (int i = 0; i < 50000; ++i) latin += "caf\xE9,";
  std::string utf8;
  for (int i = 0; i < 50000; ++i) utf8 += "caf\xC3\xA9,";
  std::stringbuf rest(latin.substr(1000));
  auto s = Utf8Stream::open(&rest, latin.substr(0, 1000), "WINDOWS-1252");
  ASSERT_TRUE(s);
  EXPECT_EQ(drain(*s), utf8);
  EXPECT_FALSE(s->failed());

  // UTF-16 with its byte-order mark, a character cut between head and rest.
  const std::string u16(
      "\xFF\xFE"
      "a\0\xE9\0",
      6);
  std::stringbuf tail(u16.substr(5));
  auto t = Utf8Stream::open(&tail, u16.substr(0, 5), "UTF-16");
  ASSERT_TRUE(t);
  EXPECT_EQ(drain(*t), "a\xC3\xA9");
  EXPECT_FALSE(t->failed());
}

TEST(Utf8Stream, PassesUtf8AndStopsAtABadByte) {
  std::stringbuf rest("de");
  auto s = Utf8Stream::open(&rest, "abc", "");
  EXPECT_EQ(drain(*s), "abcde");

  std::stringbuf bad("ok\x81 then");
  auto t = Utf8Stream::open(&bad, "", "WINDOWS-1252");  // 0x81 is not a character there
  EXPECT_EQ(drain(*t), "ok");
  ASSERT_TRUE(t->failed());
  EXPECT_EQ(t->failed()->offset, 2u);

  std::stringbuf cut("a\xC3");  // UTF-8 ending inside a character
  auto u = Utf8Stream::open(&cut, "", "UTF-8");
  EXPECT_EQ(drain(*u), "a");
  EXPECT_TRUE(u->failed());

  std::stringbuf none("");
  EXPECT_FALSE(Utf8Stream::open(&none, "", "NO-SUCH-ENCODING"));
}

TEST(DetectEncoding, WesternFilesAreWindows1252AndOthersAsTold) {
  // A small file of a few accented letters and curly quotes, which the detector alone takes
  // for Central European.
  EXPECT_EQ(detect_encoding("PRODUCT,VENDOR,NOTE\r\nPen,CAF\xC9 PRESS,\x93"
                            "Best\x94 pens \x96 caf\xE9\r\n"),
            "WINDOWS-1252");
  // Plenty of Cyrillic is what it is.
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0, ";
  EXPECT_EQ(detect_encoding(cyrillic), "WINDOWS-1251");
}

TEST(TypedForm, AsImportWritesIt) {
  EXPECT_EQ(typed_form(U'\u20AC'), "EUR");
  EXPECT_EQ(typed_form(U'\u201C'), "\"");
  EXPECT_EQ(typed_form(U'\u2013'), "-");
  EXPECT_EQ(typed_form(U'\u2014'), "--");
  EXPECT_EQ(typed_form(U'\u0141'), "L");     // L with stroke
  EXPECT_EQ(typed_form(U'\u00E9'), "\x82");  // its own form
  EXPECT_EQ(typed_form(U'\u4E2D'), "");
}

}  // namespace
}  // namespace pm::recode

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "base/case.h"
#include "base/on_demand.h"
#include "base/utf8.h"

namespace pm {
namespace {

using utf8::Decoded;

struct Utf8Case {
  std::string_view name;
  std::string_view in;
  Decoded::Kind kind;
  char32_t cp;
  std::size_t len;
};

// What the terminal's decoder and every text conversion rely on: how far a character or a
// broken sequence reaches, and when more bytes may still complete it.
constexpr Utf8Case kUtf8[] = {
    {"ascii", "A", Decoded::kChar, U'A', 1},
    {"two bytes", "\xC3\xA9x", Decoded::kChar, U'\u00E9', 2},
    {"three bytes", "\xE2\x94\x80", Decoded::kChar, U'\u2500', 3},
    {"four bytes", "\xF0\x9F\x98\x80", Decoded::kChar, U'\U0001F600', 4},
    {"highest", "\xF4\x8F\xBF\xBF", Decoded::kChar, U'\U0010FFFF', 4},
    {"cut after the lead", "\xE2", Decoded::kShort, 0, 1},
    {"cut inside", "\xF0\x9F\x98", Decoded::kShort, 0, 3},
    {"continuation missing", "\xE2\x94x", Decoded::kBad, 0, 2},
    {"lone continuation", "\x80", Decoded::kBad, 0, 1},
    {"overlong lead", "\xC0\x80", Decoded::kBad, 0, 1},
    {"overlong three", "\xE0\x80\x80", Decoded::kBad, 0, 3},
    {"surrogate", "\xED\xA0\x80", Decoded::kBad, 0, 3},
    {"past U+10FFFF", "\xF4\x90\x80\x80", Decoded::kBad, 0, 4},
    {"no lead F5", "\xF5\x80\x80\x80", Decoded::kBad, 0, 1},
};

TEST(Utf8, DecodesOneCharacterOrSaysHowFarTheBreakReaches) {
  for (const Utf8Case& c : kUtf8) {
    const Decoded d = utf8::decode(c.in);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    EXPECT_EQ(d.len, c.len) << c.name;
    if (c.kind == Decoded::kChar) {
      EXPECT_EQ(d.cp, c.cp) << c.name;
    }
  }
}

TEST(Case, KeyRuleChangesOnlyAToZ) {
  // a..z, the bytes beside them, and code page 437 letters (0x81 u-umlaut, 0x84 a-umlaut):
  // key order stays unsigned byte order.
  std::string key = "`az{@AZ[\x81\x84 1";
  upper_ascii(key);
  EXPECT_EQ(key, "`AZ{@AZ[\x81\x84 1");
  std::string field = "`az{ 1";
  upper_field(field);
  EXPECT_EQ(field, "`AZ{ 1");
}

// A library loaded at its first call: the function found is the library's own, and a library
// or function that is not there ends the program as the loader would (status 127, why on
// stderr).
TEST(OnDemand, FindsTheLibrarysFunctionOrEndsAsTheLoaderWould) {
  static pm::base::OnDemandLibrary libm{"libm.so.6"};
  auto* cosine = reinterpret_cast<double (*)(double)>(libm.symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.5), std::cos(0.5));
  EXPECT_EXIT(
      {
        static pm::base::OnDemandLibrary missing{"libpromaven-none.so.1"};
        missing.symbol("cos");
      },
      testing::ExitedWithCode(127), "error while loading shared libraries: libpromaven-none");
  EXPECT_EXIT(libm.symbol("promaven_no_such_function"), testing::ExitedWithCode(127),
              "promaven_no_such_function");
}

TEST(Case, FieldRuleGivesACapitalToEveryLetter) {
  // The code page's own capital where it has one, the base letter's otherwise (JOSÉ NÚÑEZ,
  // CÔTÉ as JOSÉ NUÑEZ, COTÉ); the capitals themselves, ß and the other glyphs stay.
  const struct {
    unsigned char small;
    char capital;
  } kLetters[] = {{0x82, '\x90'}, {0x81, '\x9A'}, {0x84, '\x8E'}, {0x94, '\x99'}, {0x86, '\x8F'},
                  {0x91, '\x92'}, {0xA4, '\xA5'}, {0x87, '\x80'}, {0xA0, 'A'},    {0x85, 'A'},
                  {0x83, 'A'},    {0x8A, 'E'},    {0x88, 'E'},    {0x89, 'E'},    {0xA1, 'I'},
                  {0x8D, 'I'},    {0x8C, 'I'},    {0x8B, 'I'},    {0xA2, 'O'},    {0x95, 'O'},
                  {0x93, 'O'},    {0xA3, 'U'},    {0x97, 'U'},    {0x96, 'U'},    {0x98, 'Y'}};
  for (const auto& l : kLetters) {
    EXPECT_EQ(upper_field(static_cast<char>(l.small)), l.capital) << int{l.small};
    EXPECT_EQ(upper_field(l.capital), l.capital) << int{l.small};  // a capital stays
  }
  for (int b : {0x80, 0x90, 0x8E, 0x99, 0x9A, 0xA5, 0xE1, 0xB0, 0xDB, 0xFF})
    EXPECT_EQ(upper_field(static_cast<char>(b)), static_cast<char>(b)) << b;
}

}  // namespace
}  // namespace pm

#include "tools/repairs.h"

#include <gtest/gtest.h>

namespace pm::tools {
namespace {

TEST(PaddedZip, LeadingZerosLostAsANumberComeBack) {
  const struct {
    const char* in;
    const char* out;  // nullptr: no repair
  } cases[] = {
      {"2110", "02110"},         {"501", "00501"},
      {" 2134 ", "02134"},       {"1234-5678", "012345678"},
      {"12345678", "012345678"}, {"1234567", "001234567"},
      {"02110", nullptr},        {"021101234", nullptr},
      {"12", nullptr},           {"123456", nullptr},
      {"12345-678", nullptr},    {"1234-", "01234"},
      {"1234-567", nullptr},     {"1234 5678", nullptr},
      {"12a4", nullptr},         {"", nullptr},
      {"-1234", nullptr},        {"1234567-", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = padded_zip(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.out) << c.in;
    }
  }
}

TEST(SplitExtension, MarkersAndWhatIsNoExtension) {
  const struct {
    const char* in;
    const char* phone;  // nullptr: no extension
    const char* digits;
  } cases[] = {
      {"(614) 555-0111 x204", "(614) 555-0111", "204"},
      {"614-555-0111 ext. 12", "614-555-0111", "12"},
      {"614-555-0111 Ext 12", "614-555-0111", "12"},
      {"6145550111x7", "6145550111", "7"},
      {"(614) 555-0111, extension 12345", "(614) 555-0111", "12345"},
      {"614.555.0111 #33", "614.555.0111", "33"},
      {"614 555 0111 EXT: 9", "614 555 0111", "9"},
      {"(614) 555-0111", nullptr, nullptr},
      {"(614) 555-0111 x123456", nullptr, nullptr},  // longer than the field
      {"x204", nullptr, nullptr},                    // no number before it
      {"PO Box 12", nullptr, nullptr},
      {"555-0111 x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = split_extension(c.in, 5);
    if (c.phone == nullptr) {
      EXPECT_FALSE(got) << c.in << " -> " << (got ? got->phone : "");
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->phone, c.phone) << c.in;
      EXPECT_EQ(got->digits, c.digits) << c.in;
    }
  }
}

TEST(YesNo, SpreadsheetWordsAndTheLettersTheFieldTook) {
  const struct {
    const char* in;
    char letter;  // 0: none
    bool repaired;
  } cases[] = {
      {"TRUE", 'Y', true}, {"false", 'N', true}, {"1", 'Y', true},    {"0", 'N', true},
      {"Yes", 'Y', false}, {"no", 'N', false},   {" y ", 'Y', false}, {"N", 'N', false},
      {"T", 'Y', true},    {"maybe", 0, false},  {"Y/N", 0, false},   {"10", 0, false},
      {"", 0, false},      {"1.0", 0, false},
  };
  for (const auto& c : cases) {
    const auto got = yes_no(c.in);
    if (c.letter == 0) {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->letter, c.letter) << c.in;
      EXPECT_EQ(got->repaired, c.repaired) << c.in;
    }
  }
}

TEST(TimeZone, NamesAbbreviationsAndPlaces) {
  const struct {
    const char* in;
    char letter;  // '-': unknown; 0: known, none of the letters
    const char* name;
  } cases[] = {
      {"Eastern", 'E', "Eastern"},
      {"EST", 'E', "Eastern"},
      {"Eastern Standard Time", 'E', "Eastern"},
      {"US/Eastern", 'E', "Eastern"},
      {"America/New_York", 'E', "Eastern"},
      {"central time", 'C', "Central"},
      {"CDT", 'C', "Central"},
      {"Mountain", 'M', "Mountain"},
      {"America/Phoenix", 'M', "Mountain"},
      {"PT", 'P', "Pacific"},
      {"Pacific Daylight Time", 'P', "Pacific"},
      {"Pacific", 'P', "Pacific"},
      {"Alaska", 0, "Alaska"},
      {"AKST", 0, "Alaska"},
      {"Hawaii", 0, "Hawaii"},
      {"Pacific/Honolulu", 0, "Hawaii"},
      {"HST", 0, "Hawaii"},
      {"Atlantic", 0, "Atlantic"},
      {"Europe/Paris", '-', nullptr},
      {"Cat", '-', nullptr},
      {"", '-', nullptr},
  };
  for (const auto& c : cases) {
    const auto got = time_zone(c.in, "ECMP");
    if (c.letter == '-') {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->letter, c.letter) << c.in;
      EXPECT_EQ(got->name, c.name) << c.in;
    }
  }
  // A letter the field does not take is no letter at all.
  EXPECT_EQ(time_zone("Pacific", "ECM")->letter, '\0');
}

TEST(FormulaGuard, RoundTripIsExact) {
  const struct {
    const char* value;
    const char* guarded;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
      {"+CMD|' /C calc'!A0", "'+CMD|' /C calc'!A0"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-5", "-5"},
      {"(614) 555-0111", "(614) 555-0111"},
      {"'tis", "'tis"},
      {"'=x", "''=x"},
      {"''@", "'''@"},
      {"", ""},
      {"'", "'"},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard_formula(c.value), c.guarded) << c.value;
    EXPECT_EQ(unguard_formula(guard_formula(c.value)), c.value) << c.value;
  }
  // What a spreadsheet user typed as text ("'=1") comes in as the text it shows.
  EXPECT_EQ(unguard_formula("'=1"), "=1");
  EXPECT_EQ(unguard_formula("'tis"), "'tis");
}

}  // namespace
}  // namespace pm::tools

#include "data/record.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/fixed.h"
#include "scratch.h"

namespace pm::data {
namespace {

TEST(Record, FieldByNameIgnoresCase) {
  EXPECT_EQ(field_by_name("time_zon"), Field::TIME_ZON);
  EXPECT_EQ(field_by_name("Note"), Field::NOTE);
  EXPECT_FALSE(field_by_name("COMMENTS"));
  EXPECT_FALSE(field_by_name("NOT"));
}

TEST(Record, ClearSetsLowestBlankOrHighest) {
  RECORD r;
  for (auto [n, byte] : {std::pair{0, ' '}, {-1, '\0'}, {1, '\xFF'}, {-7, '\0'}, {3, '\xFF'}}) {
    clear(r, n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), std::string(sizeof r, byte))
        << n;
  }
}

TEST(Record, TollFreeForm) {
  struct Case {
    std::string_view shown;
    std::optional<std::string_view> stored;
  } cases[] = {
      {"(800) 555-0101", "(800) 555-0101"}, {"(888) 555-0123", "(888) 555-0123"},
      {"(833) 555-    ", "(833) 555-    "},  // partly filled, as older files hold them
      {"(   ) 555-0123", "(800) 555-0123"},  // no area code: 800
      {"(   )    -    ", "(800)    -    "},  // blank: the stored form of a blank number
      {"(555) 012-3   ", "(800) 555-0123"},  // seven digits from the start
      {"(212) 555-0123", std::nullopt},      // not toll-free
      {"(555) 012-3101", std::nullopt},      // seven digits over an older number: ten
      {"(8  ) 555-0123", std::nullopt},      // an area code cut short
      {"(555) 0  -    ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> want =
        c.stored ? std::optional<std::string>(std::string(*c.stored)) : std::nullopt;
    EXPECT_EQ(toll_free_form(c.shown), want) << c.shown;
  }
  for (std::string_view code : TOLL_FREE_CODES) EXPECT_TRUE(is_toll_free_code(code)) << code;
  for (std::string_view code : {"811", "822", "899", "080", ""})
    EXPECT_FALSE(is_toll_free_code(code)) << code;
}

TEST(Record, FormatPicture) {
  struct Case {
    std::string_view picture, digits, out;
  } cases[] = {
      {"(###) ###-####", "3125550100", "(312) 555-0100"},
      {"(###) ###-####", "312-555-0100", "(312) 555-0100"},
      {"(###) ###-####", "", "(   )    -    "},
      {"(800) ###-####", "5550100", "(800) 555-0100"},
      {"#####-####", "60601", "60601-    "},
      {"#####-####", "606011234999", "60601-1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_picture(c.picture, c.digits), c.out) << c.digits;
}

TEST(Record, PictureUnfilledIsTheLiteralsOnly) {
  EXPECT_TRUE(picture_unfilled(Field::FAX, "(   )    -    "));
  EXPECT_TRUE(picture_unfilled(Field::TOLL, "(800)    -    "));  // the form's area code
  EXPECT_TRUE(picture_unfilled(Field::TOLL, "(888)    -    "));
  EXPECT_TRUE(picture_unfilled(Field::ZIP, "     -    "));
  EXPECT_TRUE(picture_unfilled(Field::ZIP, "          "));
  EXPECT_FALSE(picture_unfilled(Field::ZIP, "02134-    "));
  EXPECT_FALSE(picture_unfilled(Field::VOICE, "(614)    -    "));  // partly typed stays
  EXPECT_FALSE(picture_unfilled(Field::TOLL, "(800) 555-0100"));
  EXPECT_FALSE(picture_unfilled(Field::VENDOR, "                              "));
}

TEST(Record, KeyValueFoldsOnlyAsciiLettersAndKeepsFullWidths) {
  RECORD r = testing::rec({"PRODUCT=pen", "VENDOR=Acme [x] \x84", "CLASS=aa"});
  const std::string kv = key_value(r, Key::BY_PRODUCT);
  ASSERT_EQ(kv.size(), 60u);
  EXPECT_EQ(kv.substr(0, 25), std::string("PEN") + std::string(22, ' '));
  // '[' and the code page's a-umlaut (0x84) stay as they are.
  EXPECT_EQ(rtrim(kv.substr(25, 30)), "ACME [X] \x84");
  EXPECT_EQ(kv.substr(55), "AA   ");
  EXPECT_EQ(key_value(r, Key::BY_ZIP), std::string(10, ' '));
}

TEST(Record, IsKeyValueAnswersAsTheMadeValue) {
  RECORD r = testing::rec({"PRODUCT=pen", "VENDOR=Acme [x] \x84", "CLASS=aa"});
  const std::string kv = key_value(r, Key::BY_PRODUCT);
  EXPECT_TRUE(is_key_value(r, Key::BY_PRODUCT, kv));
  EXPECT_FALSE(is_key_value(r, Key::BY_PRODUCT, kv.substr(0, kv.size() - 1)));
  EXPECT_FALSE(is_key_value(r, Key::BY_PRODUCT, kv + ' '));
  EXPECT_FALSE(is_key_value(r, Key::BY_CLASS, kv));
  // A byte of each part other than the made one, and the unfolded letter.
  for (const auto& [at, byte] : {std::pair{0, 'p'}, {1, 'F'}, {26, 'c'}, {34, '\xA4'}, {59, 'B'}}) {
    std::string other = kv;
    other[at] = byte;
    EXPECT_FALSE(is_key_value(r, Key::BY_PRODUCT, other)) << at;
  }
}

// The storage rule the form's fields and import share.
TEST(Record, StoredTextFollowsTheFieldsRule) {
  struct Case {
    Field field;
    std::string_view typed, stored;
    bool choice;
  };
  const Case cases[] = {
      {Field::VENDOR, "  acme promo ", "ACME PROMO ", true},  // left-justified, upper case
      {Field::CITY, "st. paul", "ST. PAUL", true},
      {Field::NOTE, "  Mixed note", "Mixed note", true},  // the comment keeps its case
      {Field::TIME_ZON, "mountain", "M", true},           // a choice keeps its first letter
      {Field::TIME_ZON, "x", "X", false},
      {Field::TIME_ZON, "  e", "E", true},  // left-justified first
      {Field::CATALOG, "", "", true},       // blank is always allowed
      {Field::SAMPLES, "yes", "Y", true},
      {Field::SAMPLES, "P", "P", false},
  };
  for (const Case& c : cases) {
    const std::string stored = stored_text(c.field, c.typed);
    EXPECT_EQ(stored, c.stored) << info(c.field).name << " " << c.typed;
    EXPECT_EQ(is_choice(c.field, stored), c.choice) << info(c.field).name << " " << c.typed;
  }
}

// Fields are upper-case, left-justified text, a picture or a choice, and nothing else.
TEST(Record, EveryFieldHasOneStorageRule) {
  for (const FieldInfo& f : FIELDS) {
    if (!f.picture.empty())
      EXPECT_FALSE(f.upper || f.left_justify || !f.choices.empty()) << f.name;
    else if (!f.choices.empty())
      EXPECT_TRUE(f.upper && f.left_justify && f.width == 1) << f.name;
    else
      EXPECT_TRUE(f.left_justify && f.upper == (f.name != "NOTE")) << f.name;
  }
}

}  // namespace
}  // namespace pm::data

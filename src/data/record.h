// The record layout of the file MOK: the structure RECORD, the memo COMMENTS and the five keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pm::data {

// RECORD: 21 fixed-width text fields, 342 characters, code page 437, blank-padded. Picture
// fields (VOICE, FAX, TOLL, ZIP) hold the picture's characters with the digits in the # places.
struct RECORD {
  char PRODUCT[25];
  char CLASS[5];
  char LINE[25];
  char VENDOR[30];
  char CONTACT[15];
  char VOICE[14];
  char FAX[14];
  char TOLL[14];
  char ADD_1[30];
  char ADD_2[30];
  char CITY[20];
  char STATE[2];
  char ZIP[10];
  char TIME_ZON[1];
  char PROD_TIM[10];
  char ESTABLIS[10];
  char EXTENSIO[5];
  char FEDID[15];
  char CATALOG[1];
  char SAMPLES[1];
  char NOTE[65];
};
static_assert(sizeof(RECORD) == 342, "RECORD must be 342 characters");

// The memo: 67 lines of 76 characters.
inline constexpr std::size_t MEMO_LINES = 67;
inline constexpr std::size_t MEMO_COLS = 76;
inline constexpr std::size_t MEMO_SIZE = MEMO_LINES * MEMO_COLS;  // 5092
using Memo = std::array<char, MEMO_SIZE>;

enum class Field : std::uint8_t {
  PRODUCT,
  CLASS,
  LINE,
  VENDOR,
  CONTACT,
  VOICE,
  FAX,
  TOLL,
  ADD_1,
  ADD_2,
  CITY,
  STATE,
  ZIP,
  TIME_ZON,
  PROD_TIM,
  ESTABLIS,
  EXTENSIO,
  FEDID,
  CATALOG,
  SAMPLES,
  NOTE,
};
inline constexpr std::size_t FIELD_COUNT = 21;

// How a typed or imported value is stored in a field: the one rule the form's fields and the
// `import` tool both follow.
//  - upper: letters are stored in upper case (upper_field, base/case.h);
//  - left_justify: leading blanks are removed;
//  - choices: the field holds one of these letters (or stays blank);
//  - picture: digits in the '#' places, the picture's other characters as they stand.
struct FieldInfo {
  std::string_view name;  // the field name, also its help keyword
  std::uint16_t offset;   // within RECORD
  std::uint8_t width;
  std::string_view picture;  // "(###) ###-####" etc.; empty for plain text fields
  std::string_view choices;  // "ECMP", "YN"; empty for fields that take any text
  bool upper;
  bool left_justify;
};

inline constexpr std::string_view PHONE_PICTURE = "(###) ###-####";
inline constexpr std::string_view TOLL_PICTURE = "(800) ###-####";
inline constexpr std::string_view ZIP_PICTURE = "#####-####";

namespace detail {
// A plain text field: upper case, left-justified.
constexpr FieldInfo text_field(std::string_view name, std::size_t offset, std::size_t width) {
  return {name, static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(width), {}, {}, true,
          true};
}
// A field typed through a picture: its fixed characters keep their places.
constexpr FieldInfo picture_field(std::string_view name, std::size_t offset, std::size_t width,
                                  std::string_view picture) {
  return {name,
          static_cast<std::uint16_t>(offset),
          static_cast<std::uint8_t>(width),
          picture,
          {},
          false,
          false};
}
// A one-letter field chosen from `choices`.
constexpr FieldInfo choice_field(std::string_view name, std::size_t offset,
                                 std::string_view choices) {
  return {name, static_cast<std::uint16_t>(offset), 1, {}, choices, true, true};
}
}  // namespace detail

inline constexpr std::array<FieldInfo, FIELD_COUNT> FIELDS = {{
    detail::text_field("PRODUCT", offsetof(RECORD, PRODUCT), sizeof(RECORD::PRODUCT)),
    detail::text_field("CLASS", offsetof(RECORD, CLASS), sizeof(RECORD::CLASS)),
    detail::text_field("LINE", offsetof(RECORD, LINE), sizeof(RECORD::LINE)),
    detail::text_field("VENDOR", offsetof(RECORD, VENDOR), sizeof(RECORD::VENDOR)),
    detail::text_field("CONTACT", offsetof(RECORD, CONTACT), sizeof(RECORD::CONTACT)),
    detail::picture_field("VOICE", offsetof(RECORD, VOICE), sizeof(RECORD::VOICE), PHONE_PICTURE),
    detail::picture_field("FAX", offsetof(RECORD, FAX), sizeof(RECORD::FAX), PHONE_PICTURE),
    detail::picture_field("TOLL", offsetof(RECORD, TOLL), sizeof(RECORD::TOLL), TOLL_PICTURE),
    detail::text_field("ADD_1", offsetof(RECORD, ADD_1), sizeof(RECORD::ADD_1)),
    detail::text_field("ADD_2", offsetof(RECORD, ADD_2), sizeof(RECORD::ADD_2)),
    detail::text_field("CITY", offsetof(RECORD, CITY), sizeof(RECORD::CITY)),
    detail::text_field("STATE", offsetof(RECORD, STATE), sizeof(RECORD::STATE)),
    detail::picture_field("ZIP", offsetof(RECORD, ZIP), sizeof(RECORD::ZIP), ZIP_PICTURE),
    detail::choice_field("TIME_ZON", offsetof(RECORD, TIME_ZON), "ECMP"),
    detail::text_field("PROD_TIM", offsetof(RECORD, PROD_TIM), sizeof(RECORD::PROD_TIM)),
    detail::text_field("ESTABLIS", offsetof(RECORD, ESTABLIS), sizeof(RECORD::ESTABLIS)),
    detail::text_field("EXTENSIO", offsetof(RECORD, EXTENSIO), sizeof(RECORD::EXTENSIO)),
    detail::text_field("FEDID", offsetof(RECORD, FEDID), sizeof(RECORD::FEDID)),
    detail::choice_field("CATALOG", offsetof(RECORD, CATALOG), "YN"),
    detail::choice_field("SAMPLES", offsetof(RECORD, SAMPLES), "YN"),
    // The one-line comment keeps the case it is typed in.
    {"NOTE", offsetof(RECORD, NOTE), sizeof(RECORD::NOTE), {}, {}, false, true},
}};

constexpr const FieldInfo& info(Field f) {
  return FIELDS[static_cast<std::size_t>(f)];
}

namespace detail {
constexpr bool layout_matches() {
  std::size_t at = 0;
  for (const FieldInfo& f : FIELDS) {
    if (f.offset != at) return false;
    if (!f.picture.empty() && f.picture.size() != f.width) return false;
    if (!f.choices.empty() && f.width != 1) return false;
    at += f.width;
  }
  return at == sizeof(RECORD);
}
static_assert(layout_matches(), "FIELDS must describe RECORD field by field");
}  // namespace detail

std::span<char> field(RECORD& r, Field f);
std::span<const char> field(const RECORD& r, Field f);
inline std::string_view field_text(const RECORD& r, Field f) {
  auto s = field(r, f);
  return {s.data(), s.size()};
}
std::optional<Field> field_by_name(std::string_view name);  // case-insensitive

// Sets every field: blank for n == 0, lowest value (all 0x00) for n < 0, highest (all 0xFF) for
// n > 0.
void clear(RECORD& r, int n = 0);

// Formats digits through a picture: every '#' takes the next digit of `digits`, blank when
// there are no more; other picture characters are copied. Non-digits in `digits` are skipped.
std::string format_picture(std::string_view picture, std::string_view digits);

// Whether a picture field's stored text has no digit in any of the picture's '#' places: what
// the form stores for a number nobody typed ("(   )    -    ", or "(800)    -    " for TOLL,
// whose area code the form supplies). Such a value is the picture's literals only and stands
// for nothing outside the record. False for a field without a picture.
bool picture_unfilled(Field f, std::string_view stored);

// TOLL: the area codes of toll-free numbers; a number typed or imported without one is an
// 800 number. Stored as "(CCC) ###-####", the same 14 characters as ever.
inline constexpr std::string_view TOLL_FREE_CODES[] = {"800", "833", "844", "855",
                                                       "866", "877", "888"};
bool is_toll_free_code(std::string_view area);
// The stored form of a toll-free number written as "(CCC) ###-####" (14 characters; the
// digits of the area code CCC and the # places may be blank). A blank area code becomes 800.
// Seven digits written from the start in front of a code that is no toll-free one
// ("(555) 012-3   ") are a number without its area code and become "(800) 555-0123". Any
// other area code that is not toll-free gives nullopt.
// REQUIRES: shown.size() == 14 and the characters outside the digit places as in the form.
std::optional<std::string> toll_free_form(std::string_view shown);

// The storage rule for a field that takes text (no picture): upper case where the field is an
// upper-case field, leading blanks removed where it is left-justified; a choice field keeps
// the first letter only (after the leading blanks). The result is not cut to
// the field's width. Whether a choice letter is one of the field's choices is the caller's to
// check (is_choice).
std::string stored_text(Field f, std::string_view typed);
// The same rule applied to `text` in place (no copy: what import uses for every cell).
void store_text(Field f, std::string& text);
// Whether `letter` (as stored_text leaves it) is one the choice field offers; empty always is,
// and any text is for a field without choices.
bool is_choice(Field f, std::string_view letter);

// The five keys.
enum class Key : std::uint8_t { BY_PRODUCT, BY_CLASS, BY_LINE_KEY, BY_VENDOR, BY_ZIP };
inline constexpr std::size_t KEY_COUNT = 5;

struct KeyInfo {
  std::string_view name;
  std::array<Field, 4> parts;
  std::uint8_t part_count;
  std::uint8_t length;  // sum of the parts' widths
};

namespace detail {
constexpr KeyInfo key(std::string_view name, std::initializer_list<Field> parts) {
  KeyInfo k{name, {}, 0, 0};
  unsigned length = 0;
  for (Field f : parts) {
    k.parts[k.part_count++] = f;
    length += info(f).width;
  }
  k.length = static_cast<std::uint8_t>(length);
  return k;
}
}  // namespace detail

inline constexpr std::array<KeyInfo, KEY_COUNT> KEYS = {{
    detail::key("BY_PRODUCT", {Field::PRODUCT, Field::VENDOR, Field::CLASS}),
    detail::key("BY_CLASS", {Field::CLASS, Field::VENDOR, Field::PRODUCT}),
    detail::key("BY_LINE_KEY", {Field::LINE, Field::VENDOR, Field::PRODUCT, Field::CLASS}),
    detail::key("BY_VENDOR", {Field::VENDOR, Field::PRODUCT, Field::CLASS}),
    detail::key("BY_ZIP", {Field::ZIP}),
}};
constexpr const KeyInfo& info(Key k) {
  return KEYS[static_cast<std::size_t>(k)];
}

// The key value of a record: the parts' stored texts at full width, concatenated, with a..z
// upper-cased and nothing else changed. Compared as unsigned bytes.
std::string key_value(const RECORD& r, Key k);
// Whether `v` is key_value(r, k), without making it.
bool is_key_value(const RECORD& r, Key k, std::string_view v);

}  // namespace pm::data

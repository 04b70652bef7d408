// The record layout of the file MOK: the structure RECORD, the memo COMMENTS and the five keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
  PRODUCT, CLASS, LINE, VENDOR, CONTACT, VOICE, FAX, TOLL, ADD_1, ADD_2, CITY,
  STATE, ZIP, TIME_ZON, PROD_TIM, ESTABLIS, EXTENSIO, FEDID, CATALOG, SAMPLES, NOTE,
};
inline constexpr std::size_t FIELD_COUNT = 21;

struct FieldInfo {
  std::string_view name;     // the field name, also its help keyword
  std::uint16_t offset;      // within RECORD
  std::uint8_t width;
  std::string_view picture;  // "(###) ###-####" etc.; empty for plain text fields
};
extern const std::array<FieldInfo, FIELD_COUNT> FIELDS;

inline const FieldInfo& info(Field f) { return FIELDS[static_cast<std::size_t>(f)]; }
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

// The five keys.
enum class Key : std::uint8_t { BY_PRODUCT, BY_CLASS, BY_LINE_KEY, BY_VENDOR, BY_ZIP };
inline constexpr std::size_t KEY_COUNT = 5;

struct KeyInfo {
  std::string_view name;
  std::array<Field, 4> parts;
  std::uint8_t part_count;
  std::uint8_t length;  // sum of the parts' widths
};
extern const std::array<KeyInfo, KEY_COUNT> KEYS;
inline const KeyInfo& info(Key k) { return KEYS[static_cast<std::size_t>(k)]; }

// The key value of a record: the parts' stored texts at full width, concatenated, with a..z
// upper-cased and nothing else changed. Compared as unsigned bytes.
std::string key_value(const RECORD& r, Key k);

}  // namespace pm::data

#include "data/record.h"

#include <cstring>

#include "base/case.h"

namespace pm::data {
namespace {

constexpr FieldInfo F(std::string_view name, std::uint16_t offset, std::uint8_t width,
                      std::string_view picture = {}) {
  return FieldInfo{name, offset, width, picture};
}

constexpr std::string_view kPhone = "(###) ###-####";

}  // namespace

const std::array<FieldInfo, FIELD_COUNT> FIELDS = {{
    F("PRODUCT", offsetof(RECORD, PRODUCT), 25),
    F("CLASS", offsetof(RECORD, CLASS), 5),
    F("LINE", offsetof(RECORD, LINE), 25),
    F("VENDOR", offsetof(RECORD, VENDOR), 30),
    F("CONTACT", offsetof(RECORD, CONTACT), 15),
    F("VOICE", offsetof(RECORD, VOICE), 14, kPhone),
    F("FAX", offsetof(RECORD, FAX), 14, kPhone),
    F("TOLL", offsetof(RECORD, TOLL), 14, "(800) ###-####"),
    F("ADD_1", offsetof(RECORD, ADD_1), 30),
    F("ADD_2", offsetof(RECORD, ADD_2), 30),
    F("CITY", offsetof(RECORD, CITY), 20),
    F("STATE", offsetof(RECORD, STATE), 2),
    F("ZIP", offsetof(RECORD, ZIP), 10, "#####-####"),
    F("TIME_ZON", offsetof(RECORD, TIME_ZON), 1),
    F("PROD_TIM", offsetof(RECORD, PROD_TIM), 10),
    F("ESTABLIS", offsetof(RECORD, ESTABLIS), 10),
    F("EXTENSIO", offsetof(RECORD, EXTENSIO), 5),
    F("FEDID", offsetof(RECORD, FEDID), 15),
    F("CATALOG", offsetof(RECORD, CATALOG), 1),
    F("SAMPLES", offsetof(RECORD, SAMPLES), 1),
    F("NOTE", offsetof(RECORD, NOTE), 65),
}};

namespace {

constexpr KeyInfo K(std::string_view name, std::initializer_list<Field> parts) {
  KeyInfo k{name, {}, 0, 0};
  for (Field f : parts) {
    k.parts[k.part_count++] = f;
  }
  return k;
}

}  // namespace

const std::array<KeyInfo, KEY_COUNT> KEYS = [] {
  std::array<KeyInfo, KEY_COUNT> keys = {{
      K("BY_PRODUCT", {Field::PRODUCT, Field::VENDOR, Field::CLASS}),
      K("BY_CLASS", {Field::CLASS, Field::VENDOR, Field::PRODUCT}),
      K("BY_LINE_KEY", {Field::LINE, Field::VENDOR, Field::PRODUCT, Field::CLASS}),
      K("BY_VENDOR", {Field::VENDOR, Field::PRODUCT, Field::CLASS}),
      K("BY_ZIP", {Field::ZIP}),
  }};
  for (KeyInfo& k : keys) {
    unsigned n = 0;
    for (std::uint8_t i = 0; i < k.part_count; ++i)
      n += FIELDS[static_cast<std::size_t>(k.parts[i])].width;
    k.length = static_cast<std::uint8_t>(n);
  }
  return keys;
}();

std::span<char> field(RECORD& r, Field f) {
  const FieldInfo& i = info(f);
  return {reinterpret_cast<char*>(&r) + i.offset, i.width};
}

std::span<const char> field(const RECORD& r, Field f) {
  const FieldInfo& i = info(f);
  return {reinterpret_cast<const char*>(&r) + i.offset, i.width};
}

std::optional<Field> field_by_name(std::string_view name) {
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    std::string_view n = FIELDS[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < n.size() && same; ++j) {
      same = upper_ascii(name[j]) == n[j];
    }
    if (same) return static_cast<Field>(i);
  }
  return std::nullopt;
}

void clear(RECORD& r, int n) {
  const int fill = n == 0 ? ' ' : n < 0 ? 0x00 : 0xFF;
  std::memset(&r, fill, sizeof r);
}

std::string format_picture(std::string_view picture, std::string_view digits) {
  std::string out(picture);
  std::size_t d = 0;
  for (char& c : out) {
    if (c != '#') continue;
    while (d < digits.size() && (digits[d] < '0' || digits[d] > '9')) ++d;
    c = d < digits.size() ? digits[d++] : ' ';
  }
  return out;
}

std::string key_value(const RECORD& r, Key k) {
  const KeyInfo& ki = info(k);
  std::string out;
  out.reserve(ki.length);
  for (std::uint8_t i = 0; i < ki.part_count; ++i) out.append(field_text(r, ki.parts[i]));
  upper_ascii(out);
  return out;
}

}  // namespace pm::data

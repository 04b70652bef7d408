#include "data/record.h"

#include <algorithm>
#include <cstring>

#include "base/case.h"
#include "base/fixed.h"

namespace pm::data {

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

bool picture_unfilled(Field f, std::string_view stored) {
  const std::string_view pic = info(f).picture;
  if (pic.empty()) return false;
  for (std::size_t i = 0; i < pic.size() && i < stored.size(); ++i) {
    if (pic[i] == '#' && stored[i] >= '0' && stored[i] <= '9') return false;
  }
  return true;
}

bool is_toll_free_code(std::string_view area) {
  for (std::string_view code : TOLL_FREE_CODES)
    if (area == code) return true;
  return false;
}

std::optional<std::string> toll_free_form(std::string_view shown) {
  // Digit places of "(CCC) ###-####": the area code, then the seven of the number.
  constexpr std::size_t kArea[] = {1, 2, 3};
  constexpr std::size_t kNumber[] = {6, 7, 8, 10, 11, 12, 13};
  std::string out(shown);
  std::string area;
  for (std::size_t i : kArea) area.push_back(out[i]);
  if (area == "   ") {
    out.replace(1, 3, "800");
    return out;
  }
  if (is_toll_free_code(area)) return out;
  // "(555) 012-3   ": seven digits from the first place and the last three places blank.
  std::string typed = area;
  for (std::size_t i : kNumber) typed.push_back(out[i]);
  const bool seven = typed.find_first_not_of("0123456789") == 7 &&
                     typed.find_first_not_of(' ', 7) == std::string::npos;
  if (!seven) return std::nullopt;
  out = "(800)    -    ";
  for (std::size_t k = 0; k < 7; ++k) out[kNumber[k]] = typed[k];
  return out;
}

std::string stored_text(Field f, std::string_view typed) {
  std::string out(typed);
  store_text(f, out);
  return out;
}

void store_text(Field f, std::string& out) {
  const FieldInfo& i = info(f);
  if (i.left_justify) out.erase(0, std::min(out.find_first_not_of(' '), out.size()));
  if (!i.choices.empty()) out.resize(std::min<std::size_t>(rtrim(out).size(), 1));
  if (i.upper) upper_field(out);
}

bool is_choice(Field f, std::string_view letter) {
  const std::string_view choices = info(f).choices;
  return choices.empty() || letter.empty() ||
         (letter.size() == 1 && choices.find(letter[0]) != std::string_view::npos);
}

std::string key_value(const RECORD& r, Key k) {
  const KeyInfo& ki = info(k);
  std::string out;
  out.reserve(ki.length);
  for (std::uint8_t i = 0; i < ki.part_count; ++i) out.append(field_text(r, ki.parts[i]));
  upper_ascii(out);
  return out;
}

bool is_key_value(const RECORD& r, Key k, std::string_view v) {
  const KeyInfo& ki = info(k);
  std::size_t at = 0;
  for (std::uint8_t i = 0; i < ki.part_count; ++i) {
    const std::string_view part = field_text(r, ki.parts[i]);
    if (v.size() - at < part.size()) return false;
    // Most texts are stored in capitals already: then the bytes are the same.
    if (v.compare(at, part.size(), part) != 0) {
      for (std::size_t j = 0; j < part.size(); ++j) {
        if (v[at + j] != upper_ascii(part[j])) return false;
      }
    }
    at += part.size();
  }
  return at == v.size();
}

}  // namespace pm::data

/*
 * Reads values in the forms spreadsheets leave them in, and guards values they would take for
 * formulas. The repair functions keep no state and report nothing: a value that fits no pattern
 * gives nullopt, and the caller decides what to do with it. yes_no and time_zone compare by
 * squeeze, so case, blanks and punctuation do not matter to the lookup. guard_formula and
 * unguard_formula share one test, which makes them exact opposites.
 */
#include "tools/repairs.h"

#include <algorithm>
#include <array>

#include "base/case.h"

namespace pm::tools {
namespace {

// Plain ranges, because the <cctype> functions depend on the locale and are undefined for negative
// chars.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letters and digits only, the letters in upper case: "Pacific Time" and "pacific-time" meet.
std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (is_letter(c) || is_digit(c)) out.push_back(upper_ascii(c));
  }
  return out;
}

bool ends_with_nocase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  const std::string_view end = s.substr(s.size() - tail.size());
  return std::equal(end.begin(), end.end(), tail.begin(),
                    [](char a, char b) { return upper_ascii(a) == upper_ascii(b); });
}

struct ZoneName {
  std::string_view key;  // as squeeze forms it
  char letter;           // E, C, M, P, or 0: a zone of its own
  std::string_view name;
};
// Keys are compared whole, so each must be in the form squeeze gives: capitals and digits, no
// blanks. A zone with letter 0 is listed so that a refusal can name it.
constexpr ZoneName kZones[] = {
    {"EASTERN", 'E', "Eastern"},
    {"EST", 'E', "Eastern"},
    {"EDT", 'E', "Eastern"},
    {"ET", 'E', "Eastern"},
    {"NEWYORK", 'E', "Eastern"},
    {"DETROIT", 'E', "Eastern"},
    {"CENTRAL", 'C', "Central"},
    {"CST", 'C', "Central"},
    {"CDT", 'C', "Central"},
    {"CT", 'C', "Central"},
    {"CHICAGO", 'C', "Central"},
    {"MOUNTAIN", 'M', "Mountain"},
    {"MST", 'M', "Mountain"},
    {"MDT", 'M', "Mountain"},
    {"MT", 'M', "Mountain"},
    {"DENVER", 'M', "Mountain"},
    {"PHOENIX", 'M', "Mountain"},
    {"ARIZONA", 'M', "Mountain"},
    {"PACIFIC", 'P', "Pacific"},
    {"PST", 'P', "Pacific"},
    {"PDT", 'P', "Pacific"},
    {"PT", 'P', "Pacific"},
    {"LOSANGELES", 'P', "Pacific"},
    {"ALASKA", 0, "Alaska"},
    {"AKST", 0, "Alaska"},
    {"AKDT", 0, "Alaska"},
    {"AKT", 0, "Alaska"},
    {"ANCHORAGE", 0, "Alaska"},
    {"HAWAII", 0, "Hawaii"},
    {"HST", 0, "Hawaii"},
    {"HAST", 0, "Hawaii"},
    {"HADT", 0, "Hawaii"},
    {"HONOLULU", 0, "Hawaii"},
    {"HAWAIIALEUTIAN", 0, "Hawaii"},
    {"ATLANTIC", 0, "Atlantic"},
    {"AST", 0, "Atlantic"},
    {"ADT", 0, "Atlantic"},
    {"PUERTORICO", 0, "Atlantic"},
    {"NEWFOUNDLAND", 0, "Newfoundland"},
    {"NST", 0, "Newfoundland"},
    {"NDT", 0, "Newfoundland"},
};

const ZoneName* find_zone(std::string_view key) {
  for (const ZoneName& z : kZones) {
    if (z.key == key) return &z;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> padded_zip(std::string_view value) {
  value = trim(value);
  std::string first, second;
  bool hyphen = false;
  for (char c : value) {
    if (is_digit(c)) {
      (hyphen ? second : first).push_back(c);
    } else if (c == '-' && !hyphen && !first.empty()) {
      // One hyphen, and only after a digit; "-1234" and "1-2-3" have no repair.
      hyphen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!second.empty()) {
    // Only the leading zeros of the whole number are lost: the four after the hyphen stay.
    if (second.size() != 4 || first.size() < 3 || first.size() > 4) return std::nullopt;
    // "1234-5678" has four digits in front, so one zero is added: "012345678".
    return std::string(5 - first.size(), '0') + first + second;
  }
  // "2110" becomes "02110" and "501" becomes "00501".
  if (first.size() == 3 || first.size() == 4) return std::string(5 - first.size(), '0') + first;
  // Without a hyphen the digits run together: "12345678" becomes "012345678", and seven digits get
  // two zeros.
  if (!hyphen && (first.size() == 7 || first.size() == 8))
    return std::string(9 - first.size(), '0') + first;
  return std::nullopt;
}

// Works from the end: digits, then blanks or a colon, then the marker, then the number. "(614)
// 555-0111 x204" gives 204, the marker x, and "(614) 555-0111" once the blank is cut.
std::optional<Extension> split_extension(std::string_view value, std::size_t max_digits) {
  value = trim(value);
  std::size_t digits = 0;
  while (digits < value.size() && is_digit(value[value.size() - 1 - digits])) ++digits;
  // With max_digits 4, "6145550111" ends in ten digits and is left alone as a plain number.
  if (digits == 0 || digits > max_digits) return std::nullopt;
  std::string_view rest = value.substr(0, value.size() - digits);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == ':' || rest.back() == '\t'))
    rest.remove_suffix(1);
  std::size_t marker = 0;
  for (std::string_view m : {"extension", "ext.", "ext", "x", "#"}) {
    if (ends_with_nocase(rest, m)) {
      marker = m.size();
      break;
    }
  }
  if (marker == 0) return std::nullopt;
  std::string_view phone = rest.substr(0, rest.size() - marker);
  // "Box 12" is no extension: a letter marker stands after a blank, a digit or punctuation.
  if (!phone.empty() && rest[phone.size()] != '#' && is_letter(phone.back())) return std::nullopt;
  while (!phone.empty() && std::string_view(" \t,;-/").find(phone.back()) != std::string_view::npos)
    phone.remove_suffix(1);
  // "x204" alone has no number before the marker, so it is not split.
  if (std::none_of(phone.begin(), phone.end(), is_digit)) return std::nullopt;
  return Extension{std::string(phone), std::string(value.substr(value.size() - digits))};
}

std::optional<YesNo> yes_no(std::string_view value) {
  const std::string key = squeeze(value);
  // squeeze drops punctuation, so "Y/N" would turn into "YN"; a length that differs shows that
  // something was dropped inside the value.
  if (key.size() != trim(value).size()) return std::nullopt;  // "Y/N", "1.5", "no!"
  if (key == "Y" || key == "YES") return YesNo{'Y', false};
  if (key == "N" || key == "NO") return YesNo{'N', false};
  if (key == "TRUE" || key == "T" || key == "1") return YesNo{'Y', true};
  if (key == "FALSE" || key == "F" || key == "0") return YesNo{'N', true};
  return std::nullopt;
}

std::optional<Zone> time_zone(std::string_view value, std::string_view letters) {
  std::string key = squeeze(value);
  // The whole key is tried first, so "Pacific" is found before PACIFIC could be cut off as a
  // prefix.
  const ZoneName* z = find_zone(key);
  // "US/Eastern", "America/Chicago", "Pacific/Honolulu"; "Eastern Standard Time".
  for (std::string_view prefix : {"US", "AMERICA", "PACIFIC", "CANADA"}) {
    if (z == nullptr && key.size() > prefix.size() && key.starts_with(prefix)) {
      // "Pacific/Honolulu" is squeezed to PACIFICHONOLULU; without the prefix, HONOLULU gives
      // Hawaii.
      z = find_zone(std::string_view(key).substr(prefix.size()));
      if (z != nullptr) break;
    }
  }
  for (std::string_view suffix : {"STANDARDTIME", "DAYLIGHTTIME", "TIMEZONE", "TIME", "ZONE"}) {
    if (z == nullptr && key.size() > suffix.size() && key.ends_with(suffix)) {
      // "Pacific Time" gets here because TIME, left by the prefix step, is no zone; cutting the
      // suffix leaves PACIFIC. A prefix and a suffix are not cut together.
      z = find_zone(std::string_view(key).substr(0, key.size() - suffix.size()));
    }
  }
  if (z == nullptr) return std::nullopt;
  // A known zone the field has no letter for comes back with letter 0 and its name, unlike nullopt
  // for an unknown one.
  const bool held = z->letter != 0 && letters.find(z->letter) != std::string_view::npos;
  return Zone{held ? z->letter : '\0', z->name};
}

bool needs_formula_guard(std::string_view value) {
  while (value.starts_with('\'')) value.remove_prefix(1);
  // A minus sign is not in the list, so "-5" needs no guard; neither does an empty value or one of
  // apostrophes only.
  return !value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '@');
}

std::string guard_formula(std::string_view value) {
  std::string out;
  // "=1+1" becomes "'=1+1", and "'=1+1" becomes "''=1+1", so taking one apostrophe off restores
  // either.
  if (needs_formula_guard(value)) out.push_back('\'');
  out.append(value);
  return out;
}

std::string_view unguard_formula(std::string_view value) {
  // Takes off one apostrophe at most, and only a guard: "'Tis" keeps its own.
  if (value.starts_with('\'') && needs_formula_guard(value.substr(1))) value.remove_prefix(1);
  return value;
}

}  // namespace pm::tools

#include "tools/values.h"

#include <algorithm>
#include <iterator>

#include "base/fixed.h"
#include "platform/cp437.h"
#include "tools/columns.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

using data::Field;

// The 50 states, the District of Columbia and the territories, by name (as name_key forms it).
struct State {
  std::string_view key;
  std::string_view code;
};
constexpr State kStates[] = {
    {"ALABAMA", "AL"},
    {"ALASKA", "AK"},
    {"ARIZONA", "AZ"},
    {"ARKANSAS", "AR"},
    {"CALIFORNIA", "CA"},
    {"COLORADO", "CO"},
    {"CONNECTICUT", "CT"},
    {"DELAWARE", "DE"},
    {"FLORIDA", "FL"},
    {"GEORGIA", "GA"},
    {"HAWAII", "HI"},
    {"IDAHO", "ID"},
    {"ILLINOIS", "IL"},
    {"INDIANA", "IN"},
    {"IOWA", "IA"},
    {"KANSAS", "KS"},
    {"KENTUCKY", "KY"},
    {"LOUISIANA", "LA"},
    {"MAINE", "ME"},
    {"MARYLAND", "MD"},
    {"MASSACHUSETTS", "MA"},
    {"MICHIGAN", "MI"},
    {"MINNESOTA", "MN"},
    {"MISSISSIPPI", "MS"},
    {"MISSOURI", "MO"},
    {"MONTANA", "MT"},
    {"NEBRASKA", "NE"},
    {"NEVADA", "NV"},
    {"NEWHAMPSHIRE", "NH"},
    {"NEWJERSEY", "NJ"},
    {"NEWMEXICO", "NM"},
    {"NEWYORK", "NY"},
    {"NORTHCAROLINA", "NC"},
    {"NORTHDAKOTA", "ND"},
    {"OHIO", "OH"},
    {"OKLAHOMA", "OK"},
    {"OREGON", "OR"},
    {"PENNSYLVANIA", "PA"},
    {"RHODEISLAND", "RI"},
    {"SOUTHCAROLINA", "SC"},
    {"SOUTHDAKOTA", "SD"},
    {"TENNESSEE", "TN"},
    {"TEXAS", "TX"},
    {"UTAH", "UT"},
    {"VERMONT", "VT"},
    {"VIRGINIA", "VA"},
    {"WASHINGTON", "WA"},
    {"WESTVIRGINIA", "WV"},
    {"WISCONSIN", "WI"},
    {"WYOMING", "WY"},
    {"DISTRICTOFCOLUMBIA", "DC"},
    {"WASHINGTONDC", "DC"},
    {"AMERICANSAMOA", "AS"},
    {"GUAM", "GU"},
    {"NORTHERNMARIANAISLANDS", "MP"},
    {"PUERTORICO", "PR"},
    {"VIRGINISLANDS", "VI"},
    {"USVIRGINISLANDS", "VI"},
    {"UNITEDSTATESVIRGINISLANDS", "VI"},
    {"UNITEDSTATESMINOROUTLYINGISLANDS", "UM"},
};

// The two-letter code of a state given by name, or with points ("N.Y.").

}  // namespace

std::optional<std::string> state_code(std::string_view value) {
  const std::string key = name_key(value);
  if (key.size() < 2 || (key.size() == 2 && rtrim(value).size() == 2)) return std::nullopt;
  if (key.size() == 2 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'A'; })) {
    return key;
  }
  for (const State& s : kStates) {
    if (s.key == key) return std::string(s.code);
  }
  return std::nullopt;
}

std::optional<std::string> picture_form(Field which, std::string_view value, std::string* why) {
  // TOLL's area code is any toll-free one: its places take digits, and the toll-free rule
  // has the last word.
  const bool toll = which == Field::TOLL;
  const std::string_view pic = toll ? "(###) ###-####" : data::info(which).picture;
  auto finish = [&](std::string laid) -> std::optional<std::string> {
    if (!toll) return laid;
    auto stored = data::toll_free_form(laid);
    if (!stored)
      *why = echo(cp437::to_utf8(value)) + " has no toll-free area code (" + toll_codes() + ")";
    return stored;
  };
  if (is_blank(value)) return std::string();
  if (value.size() <= pic.size()) {
    std::string padded(value);
    padded.resize(pic.size(), ' ');
    bool fits = true;
    for (std::size_t i = 0; fits && i < pic.size(); ++i) {
      fits = pic[i] == '#' ? padded[i] == ' ' || (padded[i] >= '0' && padded[i] <= '9')
                           : padded[i] == pic[i];
    }
    if (fits) return finish(std::move(padded));
  }
  std::string digits;
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (std::string_view(" ()-./+").find(c) == std::string_view::npos) {
      *why = echo(cp437::to_utf8(value)) + " is not a number";
      return std::nullopt;
    }
  }
  if (which != Field::ZIP && digits.size() == 11 && digits[0] == '1') digits.erase(0, 1);
  switch (which) {
    case Field::TOLL:
      if (digits.size() != 7 && digits.size() != 10) {
        *why = "a toll-free number takes 7 digits, or 10 starting with " + toll_codes();
        return std::nullopt;
      }
      break;
    case Field::ZIP:
      if (digits.size() != 5 && digits.size() != 9) {
        *why = "a ZIP code takes 5 or 9 digits";
        return std::nullopt;
      }
      break;
    default:
      if (digits.size() != 10) {
        *why = "a telephone number takes 10 digits";
        return std::nullopt;
      }
  }
  return finish(data::format_picture(pic, digits));
}

std::string toll_codes() {
  std::string out;
  const auto& codes = data::TOLL_FREE_CODES;
  for (std::size_t i = 0; i < std::size(codes); ++i)
    out.append(i == 0 ? "" : i + 1 == std::size(codes) ? " or " : ", ").append(codes[i]);
  return out;
}

}  // namespace pm::tools

#include "tools/columns.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/case.h"
#include "base/fixed.h"
#include "tools/csv.h"

namespace pm::tools {
namespace {

using data::Field;

// Other names spreadsheets give the columns, the form's own prompts among them. A header
// matches a name when both are equal after dropping blanks, underscores and punctuation and
// ignoring the case of letters.
struct Aliases {
  Target target;
  std::string_view names;  // separated by '|'
};
constexpr Aliases kAliases[] = {
    {Field::PRODUCT, "Product Name|Item|Item Name"},
    {Field::CLASS, "Class Code|Class Rating|Rating"},
    {Field::LINE, "Product Line"},
    {Field::VENDOR,
     "Vendor Name|Company|Company Name|Supplier|Supplier Name|Organization|Organisation"},
    {Field::CONTACT, "Contact Name|Contact Person|Name"},
    {Field::VOICE, "Voice Phone|Phone|Phone Number|Telephone|Tel|Work Phone|Business Phone"},
    {Field::FAX, "Fax Number|Business Fax"},
    {Field::TOLL, "Toll Free|Toll-Free Number|Toll Free Phone|800 Number"},
    {Field::ADD_1, "Address|Address 1|Address Line 1|Street|Street Address|Business Street"},
    {Field::ADD_2, "Address 2|Address Line 2|Suite|Business Street 2"},
    {Field::CITY, "Town|Business City"},
    {Field::STATE, "State Code|Province|Business State"},
    {Field::ZIP, "Zip Code|Zipcode|Postal Code|Postcode|Business Postal Code"},
    {Field::TIME_ZON, "Time Zone|TZ"},
    {Field::PROD_TIM, "Production Time|Lead Time"},
    {Field::ESTABLIS, "Established|Year Established|Founded"},
    {Field::EXTENSIO, "Extension|Ext"},
    {Field::FEDID, "Federal ID|Federal ID Number|EIN|Tax ID"},
    {Field::CATALOG, "Catalog Available|Catalogue"},
    {Field::SAMPLES, "Samples Available|Sample"},
    {Field::NOTE, "Comment"},
    {Target::notes(), "Notes|Notes Page|Memo"},
};

template <typename F>
void each_alias(std::string_view names, F f) {
  while (!names.empty()) {
    const std::size_t bar = names.find('|');
    f(names.substr(0, bar));
    names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
  }
}

const std::unordered_map<std::string, Target>& known_names() {
  static const auto table = [] {
    std::unordered_map<std::string, Target> t;
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i)
      t.emplace(name_key(data::FIELDS[i].name), static_cast<Field>(i));
    t.emplace("COMMENTS", Target::notes());
    for (const Aliases& a : kAliases) {
      each_alias(a.names, [&](std::string_view n) { t.emplace(name_key(n), a.target); });
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<Target> lookup(std::string_view name) {
  const auto& t = known_names();
  auto it = t.find(name_key(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::string_view Target::name() const {
  return is_field() ? data::info(field()).name : "COMMENTS";
}

std::string name_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      key.push_back(upper_ascii(c));
    } else if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80) {
      key.push_back(c);
    }
  }
  return key;
}

char choose_separator(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.ends_with('\r')) line.remove_suffix(1);
  char best = 0;
  std::size_t best_known = 0;
  for (char sep : {',', ';', '\t'}) {
    std::size_t known = 0;
    std::string name;
    bool quoted = false;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      const char c = i < line.size() ? line[i] : sep;
      if (c == '"') {
        quoted = !quoted;
      } else if (c == sep && !quoted) {
        known += lookup(name).has_value();
        name.clear();
      } else {
        name.push_back(c);
      }
    }
    if (known > best_known) {
      best = sep;
      best_known = known;
    }
  }
  return best ? best : csv::detect_separator(line);
}

std::vector<std::string> column_table() {
  std::vector<std::string> lines;
  std::vector<Target> targets;
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) targets.push_back(static_cast<Field>(i));
  targets.push_back(Target::notes());
  for (const Target t : targets) {
    std::string line(t.name());
    line.resize(9, ' ');
    bool first = true;
    for (const Aliases& a : kAliases) {
      if (a.target != t) continue;
      each_alias(a.names, [&](std::string_view n) {
        if (!first) line += ", ";
        line += n;
        first = false;
      });
    }
    lines.push_back(std::string(rtrim(line)));
  }
  return lines;
}

}  // namespace pm::tools

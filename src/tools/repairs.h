// What spreadsheet programs do to a directory's values, undone on the way in: ZIP codes that
// lost their leading zeros as numbers, extensions typed after a telephone number, the words
// and numbers spreadsheets use for yes and no, time-zone names. Each function says what a
// value becomes, or nothing when it has no repair; the import counts and names every repair.
// Also the guard the CSV export puts before values a spreadsheet would take for a formula.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pm::tools {

// A ZIP code of 3 or 4 digits (a number cell that lost its leading zeros: 2110 for 02110) as
// 5 digits, one of 7 or 8 digits (as 12345678, or 1234-5678 for 01234-5678) as 9; the digits
// only. Anything else, a ZIP that needs no zeros among it, gives nullopt.
std::optional<std::string> padded_zip(std::string_view value);

// A telephone number with an extension after it: "(614) 555-0111 x204", "555-0111 ext. 12",
// "6145550111 #7", "... extension 12". The marker is x, ext, ext., extension or # in any case,
// the extension 1 to `max_digits` digits ending the value.
struct Extension {
  std::string phone;   // the number before the marker, trailing blanks and commas cut
  std::string digits;  // the extension's digits
};
std::optional<Extension> split_extension(std::string_view value, std::size_t max_digits);

// Y or N for the words spreadsheets write in a yes/no column.
struct YesNo {
  char letter;
  bool repaired;  // false for Y, N, Yes and No, which the field always took
};
std::optional<YesNo> yes_no(std::string_view value);

// A time zone given by name, abbreviation or place ("Eastern", "PST", "Pacific Time",
// "America/Chicago") as the letter of a field that takes `letters` (E, C, M, P). A zone the
// letters cannot name (Alaska, Hawaii, Atlantic) gives `outside` with its name.
struct Zone {
  char letter = 0;        // 0 when the zone is known but none of the letters
  std::string_view name;  // "Eastern", "Alaska", ...
};
std::optional<Zone> time_zone(std::string_view value, std::string_view letters);

// A value that a spreadsheet would read as a formula (beginning with =, + or @) written with
// a leading ', which spreadsheets show as text; unguard takes it off again, so that
// unguard(guard(v)) == v for every v. A value beginning with ' before such a value is guarded
// too, or its own ' would be taken for the guard.
bool needs_formula_guard(std::string_view value);
std::string guard_formula(std::string_view value);
std::string_view unguard_formula(std::string_view value);

}  // namespace pm::tools

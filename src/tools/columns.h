// The columns import knows: the record's fields by their names and by the other names
// spreadsheets give them, the notes page, and columns to pass over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"

namespace pm::tools {

// Where a column's values go: a field of the record, the notes page, or nowhere.
class Target {
 public:
  // A field is a target as it is.
  constexpr Target(data::Field f) : value_(static_cast<int>(f)) {}
  static constexpr Target notes() { return Target(kNotes); }
  static constexpr Target ignored() { return Target(kIgnored); }

  constexpr bool is_field() const { return value_ < kNotes; }
  // REQUIRES: is_field().
  constexpr data::Field field() const { return static_cast<data::Field>(value_); }
  // The field's name, or COMMENTS for the notes page.
  std::string_view name() const;
  constexpr bool operator==(const Target&) const = default;

 private:
  static constexpr int kNotes = static_cast<int>(data::FIELD_COUNT);
  static constexpr int kIgnored = kNotes + 1;
  constexpr explicit Target(int value) : value_(value) {}
  int value_;
};

// The form a header takes for matching: letters in upper case, digits, and any non-ASCII
// character as it is; blanks, underscores and punctuation dropped.
std::string name_key(std::string_view name);

// The target a column name gives: a field's name, COMMENTS, or one of their other names,
// matched by name_key. nullopt for a name import does not know.
std::optional<Target> lookup(std::string_view name);

// The separator of a header line: the one of ',', ';' and tab that splits it into the most
// column names import knows, or when it names none, the one it holds most of.
char choose_separator(std::string_view line);

// The fields with the other column names import takes for them, one line each, for messages
// and --help.
std::vector<std::string> column_table();

}  // namespace pm::tools

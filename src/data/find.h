// Find anywhere: what "a record mentions a text" means, the same for every store.
//
// A record mentions a text when the text, without its trailing blanks and with its letters
// upper-cased as the upper-case fields store them, stands within one of the record's fields
// (upper-cased the same way) or within one line of its notes. The fields are taken as stored,
// blank-padded, and the notes line by line, so a text never runs from one field or line into
// the next. An empty text mentions nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/case.h"
#include "data/record.h"

namespace pm::data {

// The letter rule of the upper-case fields (upper_field): a to z and the accented letters with
// a capital in the code page become capitals; every other byte is kept.
constexpr char find_fold(char c) {
  return upper_field(c);
}

// The folded text a find looks for: trailing blanks removed, letters upper-cased.
std::string find_query(std::string_view typed);

// The text a find looks in: every field and every notes line, folded and without trailing
// blanks, each ended by '\n' (a byte no field or notes line of a stored record holds as text
// that a query could name: see find_query). Empty fields and lines give just the '\n'.
std::string find_text(const RECORD& rec, std::string_view memo);

// Whether `text` (find_text) holds `query` (find_query). False for an empty query.
bool mentions(std::string_view text, std::string_view query);
// mentions(find_text(rec, memo), query), without making the text.
bool mentions(const RECORD& rec, std::string_view memo, std::string_view query);

}  // namespace pm::data

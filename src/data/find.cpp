#include "data/find.h"

#include <algorithm>

namespace pm::data {

namespace {

// A query never holds the separator, so a match never spans two fields or lines.
void append_folded(std::string& out, std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  for (std::size_t i = 0; i < n; ++i) out.push_back(s[i] == '\n' ? ' ' : find_fold(s[i]));
  out.push_back('\n');
}

}  // namespace

std::string find_query(std::string_view typed) {
  std::string q;
  append_folded(q, typed);
  q.pop_back();
  return q;
}

std::string find_text(const RECORD& rec, std::string_view memo) {
  std::string out;
  out.reserve(sizeof(RECORD) + FIELD_COUNT + memo.size());
  for (const FieldInfo& f : FIELDS) {
    append_folded(out, std::string_view(reinterpret_cast<const char*>(&rec) + f.offset, f.width));
  }
  // The notes as stored: up to 67 lines of 76, trailing blanks already gone.
  for (std::size_t at = 0; at < memo.size(); at += MEMO_COLS) {
    append_folded(out, memo.substr(at, MEMO_COLS));
  }
  return out;
}

bool mentions(std::string_view text, std::string_view query) {
  return !query.empty() && text.find(query) != std::string_view::npos;
}

}  // namespace pm::data

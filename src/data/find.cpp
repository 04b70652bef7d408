#include "data/find.h"

#include <algorithm>
#include <array>

#include "data/store.h"

namespace pm::data {

namespace {

// Each byte as a find compares it: folded, the separator a blank.
constexpr std::array<char, 256> kFolded = [] {
  std::array<char, 256> t{};
  for (std::size_t b = 0; b < t.size(); ++b) {
    const char c = static_cast<char>(b);
    t[b] = c == '\n' ? ' ' : find_fold(c);
  }
  return t;
}();

// A query never holds the separator, so a match never spans two fields or lines.
void append_folded(std::string& out, std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  const std::size_t at = out.size();
  out.resize(at + n + 1);
  char* to = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) to[i] = kFolded[static_cast<unsigned char>(s[i])];
  to[n] = '\n';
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

namespace {

// Whether `s`, without its trailing blanks and folded, holds `query` (not empty, folded).
bool holds(std::string_view s, std::string_view query) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  if (n < query.size()) return false;
  const char first = query[0];
  for (std::size_t i = 0, last = n - query.size(); i <= last; ++i) {
    if (kFolded[static_cast<unsigned char>(s[i])] != first) continue;
    std::size_t j = 1;
    while (j < query.size() && kFolded[static_cast<unsigned char>(s[i + j])] == query[j]) ++j;
    if (j == query.size()) return true;
  }
  return false;
}

}  // namespace

bool mentions(const RECORD& rec, std::string_view memo, std::string_view query) {
  if (query.empty()) return false;
  const char* bytes = reinterpret_cast<const char*>(&rec);
  for (const FieldInfo& f : FIELDS) {
    if (holds(std::string_view(bytes + f.offset, f.width), query)) return true;
  }
  for (std::size_t at = 0; at < memo.size(); at += MEMO_COLS) {
    if (holds(memo.substr(at, MEMO_COLS), query)) return true;
  }
  return false;
}

Status Store::mentioning(Order order, std::string_view text, const Mention& each) {
  std::string after;
  for (;;) {
    Entry e;
    bool found = false;
    Status s = find(order, after, text, &e, &found);
    if (!s.ok() || !found) return s;
    RECORD rec;
    Memo memo;
    Version version = 0;
    s = load(e.pos, &rec, &memo, &found, &version);
    if (!s.ok()) return s;
    if (found && !each(e, rec, std::string_view(memo.data(), memo.size()), version)) return s;
    after = std::move(e.cursor);
  }
}

}  // namespace pm::data

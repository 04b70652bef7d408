#include "data/layout.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/case.h"
#include "data/store.h"

namespace pm::data {

std::string index_name(std::size_t k) {
  std::string n(KEYS[k].name);
  lower_ascii(n);
  return "mok_" + n;
}

std::string find_piece_name(std::size_t i) {
  return "mok_find_" + std::to_string(i);
}

// ---- encodings ------------------------------------------------------------------------------

void put_be32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

std::uint32_t get_be32(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::int64_t position_of(const std::string& c) {
  if (c.empty()) return 0;
  if (c.size() == 4) return get_be32(c.data());
  return INT64_MAX;
}

std::int64_t cursor_position(std::string_view c) {
  if (c.size() < 4) return -1;
  return get_be32(c.data() + c.size() - 4);
}

// Most memos are short or empty, so whole blank blocks are passed over first.
std::size_t memo_length(const Memo& memo) {
  constexpr std::size_t kBlock = 64;
  static const std::string blanks(kBlock, ' ');
  std::size_t n = memo.size();
  while (n >= kBlock && std::memcmp(memo.data() + n - kBlock, blanks.data(), kBlock) == 0)
    n -= kBlock;
  while (n > 0 && memo[n - 1] == ' ') --n;
  return n;
}

std::string cursor(std::string_view key_value, std::uint32_t pos) {
  std::string c;
  c.reserve(key_value.size() + 4);
  c.append(key_value);
  c.resize(key_value.size() + 4);
  put_be32(c.data() + key_value.size(), pos);
  return c;
}

std::string position_cursor(std::uint32_t pos) {
  std::string c(4, '\0');
  put_be32(c.data(), pos);
  return c;
}

const std::string& max_cursor() {
  static const std::string m(256, '\xFF');
  return m;
}

// ---- shapes ---------------------------------------------------------------------------------

unsigned wrong_key_columns(Stored rec, std::int64_t pos, const Stored (&keys)[KEY_COUNT]) {
  constexpr unsigned kAll = (1u << KEY_COUNT) - 1;
  if (!rec || !record_shaped(*rec)) return kAll;
  RECORD r;
  std::memcpy(&r, rec->data(), sizeof r);
  char tail[4];
  put_be32(tail, static_cast<std::uint32_t>(pos));
  unsigned wrong = 0;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    bool right = keys[k].has_value();
    if (right) {
      const std::string_view stored = *keys[k];
      right = stored.size() >= 4 &&
              is_key_value(r, static_cast<Key>(k), stored.substr(0, stored.size() - 4)) &&
              std::memcmp(stored.data() + stored.size() - 4, tail, 4) == 0;
    }
    if (!right) wrong |= 1u << k;
  }
  return wrong;
}

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

void KeyDigest::add(int type, std::string_view value, std::int64_t pos) {
  std::uint64_t h =
      mix(static_cast<std::uint64_t>(pos) ^ (static_cast<std::uint64_t>(value.size()) << 40) ^
          (static_cast<std::uint64_t>(type) << 56));
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    h = mix(h ^ w);
  }
  if (i < value.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, value.data() + i, value.size() - i);
    h = mix(h ^ w);
  }
  ++count;
  sum += h;
}

bool entry_before(std::string_view a, std::int64_t pos_a, std::string_view b, std::int64_t pos_b) {
  const int c = a.compare(b);
  return c < 0 || (c == 0 && pos_a < pos_b);
}

std::string if_not_exists(std::string_view create) {
  std::string s(create);
  for (const char* word : {" TABLE ", " INDEX "}) {
    const std::size_t at = s.find(word);
    if (at != std::string::npos) return s.insert(at + 7, "IF NOT EXISTS ");
  }
  return s;
}

// ---- what a check finds ---------------------------------------------------------------------

namespace {

using Lines = std::vector<std::string>;

// "1 record", "2 records".
std::string count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "1 record is", "2 records are".
std::string count_is(std::int64_t n, std::string_view one, std::string_view many) {
  return count(n, one, many) + (n == 1 ? " is" : " are");
}

void say_counts(const Findings& f, Lines* out) {
  const std::string rows = count(f.rows, "record", "records");
  if (!f.counters) {
    out->push_back("the counters are missing");
  } else {
    if (f.counters->records != f.rows) {
      out->push_back("record count is " + std::to_string(f.counters->records) +
                     " but the file holds " + rows);
    }
    if (f.max_pos > f.counters->last_pos) {
      out->push_back("highest record position " + std::to_string(f.max_pos) +
                     " is above the last position given out (" +
                     std::to_string(f.counters->last_pos) + ")");
    }
  }
  if (f.below_one > 0) {
    out->push_back(count(f.below_one, "record stands at a position", "records stand at positions") +
                   " below 1, where no record can be read");
  }
  if (f.bad_records > 0) {
    out->push_back(count_is(f.bad_records, "record", "records") + " not " +
                   std::to_string(sizeof(RECORD)) + " bytes");
  }
  if (f.bad_memos > 0) out->push_back(count_is(f.bad_memos, "memo", "memos") + " malformed");
}

void say_key(const Findings& f, std::size_t k, Lines* out) {
  const Findings::KeyIndex& x = f.keys[k];
  const std::string key = "key " + std::string(KEYS[k].name);
  using State = Findings::KeyIndex::State;
  if (x.wrong_values > 0) {
    out->push_back(key + ": " + count_is(x.wrong_values, "record", "records") +
                   " entered under a wrong key value");
  }
  if (x.state == State::MISSING) return out->push_back(key + " is missing");
  if (x.state == State::DECLARED_DIFFERENTLY)
    return out->push_back(key + " is declared differently");
  if (x.of_index.count != f.rows) {
    out->push_back(key + " lists " + std::to_string(x.of_index.count) + " of " +
                   count(f.rows, "record", "records"));
  } else if (!(x.of_index == x.of_records)) {
    out->push_back(key + " lists records under values other than those they are entered under");
  }
  if (x.out_of_order) out->push_back(key + " is out of order");
}

void say_find(const Findings& f, Lines* out) {
  const Findings::Find& x = f.find;
  if (x.no_extension) {
    out->push_back(
        "the find index is missing: the database has no pg_trgm extension, so every find reads "
        "the records (CREATE EXTENSION pg_trgm, then BUILD)");
  }
  if (x.missing) out->push_back("the find index is missing or out of date");
  for (const std::size_t p : x.pieces_missing)
    out->push_back("the find index (" + find_piece_name(p) + ") is missing");
  if (x.entries && *x.entries != f.rows) {
    out->push_back("the find index holds " + count(*x.entries, "entry", "entries") + " for " +
                   count(f.rows, "record", "records"));
  }
  if (x.wrong_text > 0) {
    out->push_back("the find index: " + count_is(x.wrong_text, "record", "records") +
                   " entered under a wrong text");
  }
  if (!x.failed.empty()) out->push_back("find index: " + x.failed);
}

}  // namespace

std::vector<std::string> problems(const Findings& f) {
  if (f.unreadable) {
    return {"disk error: a read failed" + (f.unreadable->empty() ? "" : ": " + *f.unreadable) +
            "; the file could not be read to the end"};
  }
  Lines out = f.engine;
  if (f.cut) {
    out.push_back("the file is cut short: it holds " + std::to_string(f.cut->held) +
                  " bytes of the " + std::to_string(f.cut->pages) + " its pages take");
  }
  say_counts(f, &out);
  for (std::size_t k = 0; k < KEY_COUNT; ++k) say_key(f, k, &out);
  say_find(f, &out);
  if (f.history_missing) out.push_back("the history of changes is missing");
  for (const std::string& index : f.history_indexes_missing)
    out.push_back("index " + index + " of the history is missing");
  if (f.fields_view_missing) out.push_back("the view mok_fields is missing or out of date");
  return out;
}

}  // namespace pm::data

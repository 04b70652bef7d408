// The layout every store keeps: the encodings, the key-column check, the digest, and the words
// of the check, which both stores share.
#include "data/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/store.h"
#include "scratch.h"

namespace pm::data::testing {
namespace {

TEST(Layout, MemoLengthIsUpToTheLastNonBlank) {
  const struct {
    std::size_t at;  // a byte set here (MEMO_SIZE: none)
    std::size_t length;
  } cases[] = {{MEMO_SIZE, 0}, {0, 1}, {62, 63}, {63, 64}, {64, 65}, {MEMO_SIZE - 1, MEMO_SIZE}};
  for (const auto& c : cases) {
    Memo m;
    m.fill(' ');
    if (c.at < MEMO_SIZE) m[c.at] = 'x';
    EXPECT_EQ(memo_length(m), c.length) << c.at;
  }
}

TEST(Layout, CursorPositions) {
  EXPECT_EQ(position_of(""), 0);
  EXPECT_EQ(position_of(position_cursor(0x01020304)), 0x01020304);
  EXPECT_EQ(position_of(max_cursor()), INT64_MAX);
  EXPECT_EQ(cursor_position(cursor("MUG", 0xFFFFFFFF)), 0xFFFFFFFF);
  EXPECT_EQ(cursor_position(cursor("", 7)), 7);
  EXPECT_EQ(cursor_position("abc"), -1);
}

TEST(Layout, EntriesAreOrderedByValueThenPosition) {
  const struct {
    std::string a;
    std::int64_t pa;
    std::string b;
    std::int64_t pb;
    bool before;
  } cases[] = {
      {"A", 9, "B", 1, true},       {"B", 1, "A", 9, false}, {"A", 1, "A", 2, true},
      {"A", 2, "A", 2, false},      {"A", 3, "A", 2, false}, {"A", 9, "AB", 1, true},
      {"\x7F", 1, "\x80", 1, true},  // bytes unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_before(c.a, c.pa, c.b, c.pb), c.before) << c.a << c.pa << " " << c.b << c.pb;
  }
}

TEST(Layout, WrongKeyColumnsAreFoundByteForByte) {
  const RECORD r = rec({"PRODUCT=MUG", "VENDOR=ACME", "CLASS=B", "LINE=KITCHEN", "ZIP=10001"});
  const std::string_view bytes(reinterpret_cast<const char*>(&r), sizeof r);
  std::string right[KEY_COUNT];
  for (std::size_t k = 0; k < KEY_COUNT; ++k)
    right[k] = cursor(key_value(r, static_cast<Key>(k)), 7);
  auto wrong = [&](Stored rec, std::int64_t pos, std::size_t damaged, Stored as) {
    Stored keys[KEY_COUNT];
    for (std::size_t k = 0; k < KEY_COUNT; ++k) keys[k] = right[k];
    if (damaged < KEY_COUNT) keys[damaged] = as;
    return wrong_key_columns(rec, pos, keys);
  };
  const std::string other_pos = cursor(key_value(r, Key::BY_CLASS), 8);
  const std::string longer = right[1] + '\0';
  const std::string shorter = right[1].substr(0, right[1].size() - 1);
  EXPECT_EQ(wrong(bytes, 7, KEY_COUNT, {}), 0u);
  EXPECT_EQ(wrong(bytes, 7, 1, other_pos), 2u);
  EXPECT_EQ(wrong(bytes, 7, 1, longer), 2u);
  EXPECT_EQ(wrong(bytes, 7, 1, shorter), 2u);
  EXPECT_EQ(wrong(bytes, 7, 1, std::nullopt), 2u);   // not bytes at all
  EXPECT_EQ(wrong(bytes, 8, KEY_COUNT, {}), 0x1Fu);  // every column names another position
  EXPECT_EQ(wrong(bytes.substr(1), 7, KEY_COUNT, {}), 0x1Fu);
  EXPECT_EQ(wrong(std::nullopt, 7, KEY_COUNT, {}), 0x1Fu);
}

TEST(Layout, DigestIsOfTheEntriesInAnyOrder) {
  const std::vector<std::pair<std::string, std::int64_t>> entries = {
      {"A", 1}, {"ABCDEFGHIJ", 2}, {"ABCDEFGHIK", 3}, {"", 4}, {"ABCDEFGHI", 5}};
  KeyDigest forward, backward;
  for (const auto& [v, p] : entries) forward.add(0, v, p);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    backward.add(0, it->first, it->second);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.count, 5);
  // One entry changed in a byte (past the last whole word too), its position, its length or its
  // type: another digest.
  const struct {
    std::int64_t replaces;  // the position of the entry changed
    int type;
    std::string value;
    std::int64_t pos;
  } changes[] = {
      {3, 0, "ABCDEFGHIL", 3}, {5, 0, "ABCDEFGHJ", 5},
      {3, 0, "ABCDEFGHIK", 6}, {3, 0, std::string("ABCDEFGHIK\0", 11), 3},
      {3, 1, "ABCDEFGHIK", 3},
  };
  for (const auto& c : changes) {
    KeyDigest changed;
    for (const auto& [v, p] : entries) {
      if (p == c.replaces) {
        changed.add(c.type, c.value, c.pos);
      } else {
        changed.add(0, v, p);
      }
    }
    EXPECT_FALSE(changed == forward) << c.value << " " << c.pos;
  }
}

// The words of the check, for every store: each finding alone, on a file of 10 records.
TEST(Layout, ProblemsInOneSetOfWords) {
  auto sound = [] {
    Findings f;
    f.rows = 10;
    f.max_pos = 12;
    f.counters = Findings::Counters{10, 12};
    for (auto& k : f.keys) {
      for (int i = 0; i < 10; ++i) {
        k.of_records.add(0, "V" + std::to_string(i), i + 1);
        k.of_index.add(0, "V" + std::to_string(i), i + 1);
      }
    }
    f.find.entries = 10;
    return f;
  };
  EXPECT_EQ(problems(sound()), std::vector<std::string>{});
  using State = Findings::KeyIndex::State;
  const struct {
    void (*damage)(Findings&);
    std::vector<std::string> said;
  } cases[] = {
      {[](Findings& f) { f.unreadable = "Input/output error"; },
       {"disk error: a read failed: Input/output error; the file could not be read to the end"}},
      {[](Findings& f) { f.unreadable = ""; },
       {"disk error: a read failed; the file could not be read to the end"}},
      {[](Findings& f) { f.engine = {"integrity: page 3 is never used"}; },
       {"integrity: page 3 is never used"}},
      {[](Findings& f) { f.counters.reset(); }, {"the counters are missing"}},
      {[](Findings& f) { f.counters->records = 11; },
       {"record count is 11 but the file holds 10 records"}},
      {[](Findings& f) { f.counters->last_pos = 11; },
       {"highest record position 12 is above the last position given out (11)"}},
      {[](Findings& f) { f.below_one = 1; },
       {"1 record stands at a position below 1, where no record can be read"}},
      {[](Findings& f) { f.below_one = 2; },
       {"2 records stand at positions below 1, where no record can be read"}},
      {[](Findings& f) { f.bad_records = 1; }, {"1 record is not 342 bytes"}},
      {[](Findings& f) { f.bad_records = 2; }, {"2 records are not 342 bytes"}},
      {[](Findings& f) { f.bad_memos = 1; }, {"1 memo is malformed"}},
      {[](Findings& f) { f.bad_memos = 2; }, {"2 memos are malformed"}},
      {[](Findings& f) { f.keys[1].wrong_values = 1; },
       {"key BY_CLASS: 1 record is entered under a wrong key value"}},
      {[](Findings& f) { f.keys[1].wrong_values = 2; },
       {"key BY_CLASS: 2 records are entered under a wrong key value"}},
      {[](Findings& f) { f.keys[4].state = State::MISSING; }, {"key BY_ZIP is missing"}},
      {[](Findings& f) { f.keys[4].state = State::DECLARED_DIFFERENTLY; },
       {"key BY_ZIP is declared differently"}},
      {[](Findings& f) { f.keys[0].of_index = {}; }, {"key BY_PRODUCT lists 0 of 10 records"}},
      {[](Findings& f) { f.keys[0].of_index.add(0, "V", 99); },
       {"key BY_PRODUCT lists 11 of 10 records"}},
      {[](Findings& f) { ++f.keys[0].of_index.sum; },
       {"key BY_PRODUCT lists records under values other than those they are entered under"}},
      {[](Findings& f) { f.keys[0].out_of_order = true; }, {"key BY_PRODUCT is out of order"}},
      {[](Findings& f) { f.find.missing = true; }, {"the find index is missing or out of date"}},
      {[](Findings& f) { f.find.no_extension = true; },
       {"the find index is missing: the database has no pg_trgm extension, so every find reads "
        "the records (CREATE EXTENSION pg_trgm, then BUILD)"}},
      {[](Findings& f) {
         f.find.pieces_missing = {2, 5};
       },
       {"the find index (mok_find_2) is missing", "the find index (mok_find_5) is missing"}},
      {[](Findings& f) { f.find.entries = 11; },
       {"the find index holds 11 entries for 10 records"}},
      {[](Findings& f) { f.find.entries = 9; }, {"the find index holds 9 entries for 10 records"}},
      {[](Findings& f) { f.find.entries = 1; }, {"the find index holds 1 entry for 10 records"}},
      {[](Findings& f) { f.find.wrong_text = 1; },
       {"the find index: 1 record is entered under a wrong text"}},
      {[](Findings& f) { f.find.wrong_text = 2; },
       {"the find index: 2 records are entered under a wrong text"}},
      {[](Findings& f) { f.find.failed = "database disk image is malformed"; },
       {"find index: database disk image is malformed"}},
  };
  for (const auto& c : cases) {
    Findings f = sound();
    c.damage(f);
    EXPECT_EQ(problems(f), c.said);
  }
}

// A file of one record is said in the singular.
TEST(Layout, ProblemsOfAFileOfOneRecord) {
  Findings f;
  f.rows = 1;
  f.max_pos = 1;
  f.counters = Findings::Counters{2, 1};
  for (auto& k : f.keys) k.of_records.add(0, "V", 1);
  f.keys[0].of_index.add(0, "V", 1);
  f.keys[0].of_index.add(0, "W", 2);
  for (std::size_t k = 1; k < KEY_COUNT; ++k) f.keys[k].of_index.add(0, "V", 1);
  f.find.entries = 0;
  EXPECT_EQ(problems(f), (std::vector<std::string>{
                             "record count is 2 but the file holds 1 record",
                             "key BY_PRODUCT lists 2 of 1 record",
                             "the find index holds 0 entries for 1 record",
                         }));
}

}  // namespace
}  // namespace pm::data::testing

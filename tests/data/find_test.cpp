// Find anywhere, on every store: a text in any field or notes line, letter case folded, in the
// order of a key, from an entry on, going round; records that change so that they start or stop
// mentioning it.
#include "data/find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fixed.h"
#include "contract.h"
#include "data/mok.h"

namespace pm::data::testing {

// A record with one field set (all others blank), for each field of the record.
TEST_P(MokTest, FindLooksInEveryFieldAndTheNotes) {
  // A value of its own per field, in lower case where the field is wide enough, so that
  // folding is needed to find it.
  auto value_of = [](std::size_t i, std::size_t width) -> std::string {
    if (width == 1) return std::string(1, i == 13 ? '!' : i == 18 ? '#' : '%');
    if (width == 2) return "qz";
    return "x" + std::to_string(10 + i) + "y";
  };
  std::vector<std::uint32_t> by_field;
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    by_field.push_back(
        add(rec({std::string(FIELDS[i].name) + "=" + value_of(i, FIELDS[i].width)})));
  }
  const std::uint32_t noted =
      add(rec({"PRODUCT=PLAIN"}), std::string(MEMO_COLS * 40, ' ') + "the blue ceramic mug");
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    const FieldInfo& f = FIELDS[i];
    std::string upper = value_of(i, f.width);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    mok.CLEAR(-1);
    // From before the first entry, without going round: the first record mentioning it in
    // position order is the one holding the value.
    EXPECT_EQ(mok.FIND(Key::BY_ZIP, 0, upper, false), by_field[i]) << f.name;
  }
  mok.CLEAR(-1);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "CERAMIC MUG"), noted);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "Blue Ceramic"), noted);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "mug   "), noted);  // trailing blanks do not count
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "no such text"), 0u);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, ""), 0u);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "   "), 0u);
}

TEST_P(MokTest, FindGoesOnInKeyOrderAndRoundFromTheEnd) {
  // Enough records that the matches lie beyond a short walk from any entry.
  std::vector<std::uint32_t> pos;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(1000 + i);
    const bool mug = i == 20 || i == 120 || i == 180;
    pos.push_back(add(rec({"PRODUCT=ITEM " + n, "CITY=" + std::string(mug ? "MUGTOWN" : "X"),
                           "NOTE=" + std::string(i % 7 == 0 ? "ab" : "")})));
  }
  // Product order is position order here: ITEM 1000 .. ITEM 1199.
  struct Case {
    int after;  // index of the entry to go on from
    const char* text;
    int want;  // index found, -1 none
    bool wrap;
  } cases[] = {
      {0, "mugtown", 20, true},    {20, "mugtown", 120, true},
      {120, "MugTown", 180, true}, {180, "mugtown", 20, true},
      {180, "mugtown", -1, false}, {120, "ITEM 1120", 120, true},
      {5, "AB", 7, true},          {196, "ab", 0, true},
      {0, "mugtownx", -1, true},   {199, "ITEM 1199", 199, true},
      {50, "ZZ", -1, true},
  };
  for (const Case& c : cases) {
    mok.GET(pos[static_cast<std::size_t>(c.after)]);
    const std::uint32_t got = mok.FIND(Key::BY_PRODUCT, mok.POINTER(), c.text, c.wrap);
    EXPECT_EQ(got, c.want < 0 ? 0u : pos[static_cast<std::size_t>(c.want)])
        << c.text << " after " << c.after;
  }
  // The order position is left alone.
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();
  mok.CLEAR(-1);
  mok.FIND(Key::BY_PRODUCT, 0, "MUGTOWN");
  mok.NEXT();
  EXPECT_EQ(mok.POINTER(), pos[1]);
}

TEST_P(MokTest, FindFollowsChanges) {
  std::vector<std::uint32_t> pos;
  for (int i = 0; i < 100; ++i) pos.push_back(add(rec({"PRODUCT=P" + std::to_string(1000 + i)})));
  mok.CLEAR(-1);
  EXPECT_EQ(mok.FIND(Key::BY_VENDOR, 0, "ACME"), 0u);
  // Starts mentioning it: a change and a new record.
  mok.GET(pos[60]);
  assign(field(mok.rec, Field::VENDOR), "Acme Mugs");
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  const std::uint32_t added = add(rec({"PRODUCT=NEW"}), "made by acme");
  mok.CLEAR(-1);
  // Vendor order: the blank vendors first (in position order), then "ACME MUGS".
  EXPECT_EQ(mok.FIND(Key::BY_VENDOR, 0, "acme"), added);
  mok.GET(added);
  EXPECT_EQ(mok.FIND(Key::BY_VENDOR, added, "acme"), pos[60]);
  // Stops mentioning it: changed back, and deleted.
  mok.GET(pos[60]);
  assign(field(mok.rec, Field::VENDOR), "OTHER");
  mok.PUT();
  mok.GET(added);
  mok.DELETE();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mok.CLEAR(-1);
  EXPECT_EQ(mok.FIND(Key::BY_VENDOR, 0, "acme"), 0u);
  EXPECT_EQ(mok.FIND(Key::BY_VENDOR, 0, "other"), pos[60]);
  // An undone batch leaves nothing behind either.
  ASSERT_TRUE(mok.begin_batch());
  add(rec({"PRODUCT=BATCHED ACME"}));
  ASSERT_TRUE(mok.end_batch(false));
  mok.CLEAR(-1);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "acme"), 0u);
  EXPECT_EQ(mok.verify(), std::vector<std::string>{});
}

// A text found again and again, as `find` and find-next do: with more records mentioning it
// than a few, and others holding every three letters of it but not the text, each find gives
// the next record that mentions it, also after a change.
TEST_P(MokTest, FindAgainGivesEveryMentionInOrder) {
  std::vector<std::uint32_t> pos;
  std::vector<bool> mentions_it;
  ASSERT_TRUE(mok.begin_batch());
  for (int i = 0; i < 700; ++i) {
    const bool mug = i % 5 < 2;     // 280 records: more than the few sorted on every find
    const bool decoy = i % 5 == 2;  // "MUGT" and "GTOWN" in two fields: every trigram, no text
    pos.push_back(add(rec({"PRODUCT=ITEM " + std::to_string(1000 + i),
                           "CITY=" + std::string(mug     ? "Mugtown"
                                                 : decoy ? "MUGT"
                                                         : "X"),
                           "VENDOR=" + std::string(decoy ? "GTOWN" : "V")})));
    mentions_it.push_back(mug);
  }
  ASSERT_TRUE(mok.end_batch(true));
  auto all_found = [&](Key key) {
    std::vector<std::uint32_t> got;
    mok.CLEAR(-1);
    for (std::uint32_t p = mok.FIND(key, 0, "MUGTOWN", false); p != 0;
         p = mok.FIND(key, p, "mugtown", false)) {
      got.push_back(p);
      mok.GET(p);
      if (got.size() > pos.size()) break;
    }
    return got;
  };
  auto wanted = [&] {
    std::vector<std::uint32_t> want;
    for (std::size_t i = 0; i < pos.size(); ++i)
      if (mentions_it[i]) want.push_back(pos[i]);
    return want;
  };
  // Product order is position order here.
  EXPECT_EQ(all_found(Key::BY_PRODUCT), wanted());
  // A record that stops mentioning it and one that starts, between two finds.
  mok.GET(pos[0]);
  assign(field(mok.rec, Field::CITY), "ELSEWHERE");
  mok.PUT();
  mok.GET(pos[3]);
  assign(field(mok.rec, Field::CITY), "mugtown");
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mentions_it[0] = false;
  mentions_it[3] = true;
  EXPECT_EQ(all_found(Key::BY_PRODUCT), wanted());
  // In position order too, and in wrapping from the last mention round to the first.
  EXPECT_EQ(all_found(Key::BY_ZIP).size(), wanted().size());
  mok.GET(pos[696]);
  EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, pos[696], "MUGTOWN"), pos[1]);
}

// Every record that mentions a text at once, as `promaven find` asks: the records FIND gives
// one after another, each read into the buffer, their places sorting into the key's order
// (equal key values by position); texts too short for the find index; changes seen.
TEST_P(MokTest, EachMentionGivesWhatFindGivesInTheKeysOrder) {
  std::vector<std::uint32_t> pos;
  ASSERT_TRUE(mok.begin_batch());
  for (int i = 0; i < 300; ++i) {
    const bool mug = i % 3 == 0;    // in the city, or (every seventh of them) in the notes
    const bool decoy = i % 3 == 1;  // every trigram of "MUGTOWN", across two fields
    const bool noted = mug && i % 7 == 0;
    pos.push_back(add(rec({"PRODUCT=ITEM " + std::to_string(1000 + (i * 37) % 300),
                           "VENDOR=" + std::string(decoy   ? "GTOWN"
                                                   : i % 2 ? "ACME"
                                                           : "ZETA"),
                           "CLASS=" + std::string(i % 4 == 0 ? "A" : "B"),
                           "CITY=" + std::string(noted   ? "X"
                                                 : mug   ? "Mugtown"
                                                 : decoy ? "MUGT"
                                                         : "X")}),
                      noted ? std::string(MEMO_COLS, ' ') + "ships from mugtown" : ""));
  }
  ASSERT_TRUE(mok.end_batch(true));
  auto by_find = [&](Key key, std::string_view text) {
    std::vector<std::uint32_t> got;
    mok.CLEAR(-1);
    for (std::uint32_t p = mok.FIND(key, 0, text, false); p != 0 && got.size() <= pos.size();
         p = mok.FIND(key, p, text, false)) {
      got.push_back(p);
      mok.GET(p);
    }
    return got;
  };
  auto by_each = [&](Key key, std::string_view text) {
    std::vector<std::pair<std::string, std::uint32_t>> got;
    mok.each_mention(key, text, [&](std::uint32_t p, std::string_view place) {
      EXPECT_EQ(mok.POINTER(), p);
      // What was read is the record at p, notes and all.
      const RECORD r = mok.rec;
      const Memo m = mok.COMMENTS;
      mok.GET(p);
      EXPECT_EQ(std::memcmp(&r, &mok.rec, sizeof r), 0) << p;
      EXPECT_TRUE(m == mok.COMMENTS) << p;
      got.emplace_back(place, p);
      return true;
    });
    std::sort(got.begin(), got.end());
    std::vector<std::uint32_t> out;
    for (const auto& [place, p] : got) out.push_back(p);
    return out;
  };
  for (Key key : {Key::BY_PRODUCT, Key::BY_CLASS, Key::BY_VENDOR, Key::BY_ZIP}) {
    for (const char* text : {"mugtown", "MUG", "me", "Z", "NOWHERE"}) {
      EXPECT_EQ(by_each(key, text), by_find(key, text)) << text << " in key " << int(key);
    }
  }
  EXPECT_EQ(by_each(Key::BY_PRODUCT, "mugtown").size(), 100u);
  // The record is in the buffer, its notes too, when it is handed out.
  std::size_t noted = 0;
  mok.each_mention(Key::BY_VENDOR, "ships from", [&](std::uint32_t p, std::string_view) {
    const std::string_view memo(mok.COMMENTS.data(), mok.COMMENTS.size());
    EXPECT_NE(memo.find("ships from mugtown"), std::string_view::npos) << p;
    EXPECT_EQ(product().substr(0, 5), "ITEM ");
    return ++noted < 5;  // and false stops
  });
  EXPECT_EQ(noted, 5u);
  // A record that stops mentioning it and one that starts.
  mok.GET(pos[3]);
  assign(field(mok.rec, Field::CITY), "ELSEWHERE");
  mok.PUT();
  mok.GET(pos[2]);
  assign(field(mok.rec, Field::NOTE), "mugtown");
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  const std::vector<std::uint32_t> now = by_each(Key::BY_PRODUCT, "MUGTOWN");
  EXPECT_EQ(now, by_find(Key::BY_PRODUCT, "MUGTOWN"));
  EXPECT_EQ(std::count(now.begin(), now.end(), pos[3]), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), pos[2]), 1);
}

TEST(FindText, FoldingAndFieldBounds) {
  RECORD r = rec({"PRODUCT=ceramic mugs", "VENDOR=ACME", "CITY=Springfield", "NOTE=caf\x82 au"});
  // Three notes lines: the second filled to its last column, the third right after it.
  const std::string memo = "first line" + std::string(MEMO_COLS - 10, ' ') +
                           std::string(MEMO_COLS - 4, '-') + "blue" + "mug second";
  const std::string text = find_text(r, memo);
  struct Case {
    const char* query;
    bool found;
  } cases[] = {
      {"MUG", true},          {"mugs", true},        {"CERAMIC MUGS", true},
      {"ACME", true},         {"SPRINGFIELD", true}, {"FIRST LINE", true},
      {"mug second", true},   {"mugsacme", false},   {"MUGS ACME", false},
      {"LINE SECOND", false}, {"", false},           {"xyz", false},
      {"--blue", true},       {"BLUEM", false},      {"BLUE MUG", false},
      {"ELD", true},          {"S", true},           {"CAF\x90 AU", true},
      {"caf\x82", true},      {"AU ", true},         {"AU  X", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mentions(text, find_query(c.query)), c.found) << c.query;
    EXPECT_EQ(mentions(r, memo, find_query(c.query)), c.found) << c.query << " (in place)";
  }
}

}  // namespace pm::data::testing

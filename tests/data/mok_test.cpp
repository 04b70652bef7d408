// The record file's operations, on every store: reads in key order, positioning, changes
// between reads, the record buffer and the error codes.
#include "data/mok.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "contract.h"

namespace pm::data::testing {

using Strings = std::vector<std::string>;

TEST_P(MokTest, EmptyFile) {
  EXPECT_EQ(mok.RECORDS(), 0u);
  EXPECT_TRUE(mok.IS_EOF());
  EXPECT_TRUE(mok.IS_BOF());
  mok.SET(Key::BY_PRODUCT);
  EXPECT_TRUE(mok.IS_EOF());
  EXPECT_TRUE(mok.IS_BOF());
  mok.CLEAR();
  const RECORD before = mok.rec;
  mok.NEXT();
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_EQ(mok.ERROR(), "RECORD NOT AVAILABLE");
  EXPECT_TRUE(mok.IS_EOF());
  EXPECT_EQ(std::memcmp(&before, &mok.rec, sizeof before), 0);
  mok.PREVIOUS();
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_TRUE(mok.IS_BOF());
}

TEST_P(MokTest, ThreeRecordsInKeyOrderWithLookAheadFlags) {
  add(rec({"PRODUCT=MUG"}));
  add(rec({"PRODUCT=CAP"}));
  add(rec({"PRODUCT=PEN"}));
  EXPECT_EQ(mok.RECORDS(), 3u);
  mok.SET(Key::BY_PRODUCT);
  EXPECT_FALSE(mok.IS_EOF());
  EXPECT_FALSE(mok.IS_BOF());
  Strings got;
  while (!mok.IS_EOF()) {
    mok.NEXT();
    ASSERT_EQ(mok.ERRORCODE(), 0);
    got.push_back(product());
  }
  EXPECT_EQ(got, (Strings{"CAP", "MUG", "PEN"}));  // EOF came with the third read
  EXPECT_EQ(mok.POINTER(), 3u);
  const RECORD last = mok.rec;
  mok.NEXT();  // runs off the end: buffer kept, error text set
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_FALSE(mok.ERROR().empty());
  EXPECT_TRUE(mok.IS_EOF());
  EXPECT_EQ(std::memcmp(&last, &mok.rec, sizeof last), 0);
  // From past the end, PREVIOUS comes back to the last entry.
  EXPECT_EQ(read_all(false), (Strings{"PEN", "MUG", "CAP"}));
  EXPECT_TRUE(mok.IS_BOF());

  mok.SET(Key::BY_PRODUCT);
  mok.PREVIOUS();
  EXPECT_EQ(product(), "PEN");
  EXPECT_FALSE(mok.IS_BOF());
}

TEST_P(MokTest, SetOnOneEntryReturnsItInEitherDirection) {
  const auto a = add(rec({"PRODUCT=A"}));
  const auto b = add(rec({"PRODUCT=B"}));
  add(rec({"PRODUCT=C"}));
  (void)a;
  mok.rec = rec({"PRODUCT=b"});  // key values ignore case
  mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, b);
  mok.PREVIOUS();
  EXPECT_EQ(product(), "B");
  EXPECT_FALSE(mok.IS_BOF());
  mok.PREVIOUS();
  EXPECT_EQ(product(), "A");
  EXPECT_TRUE(mok.IS_BOF());

  mok.rec = rec({"PRODUCT=B"});
  mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, b);
  EXPECT_EQ(read_all(), (Strings{"B", "C"}));

  // No entry with that value and position: the position is where it would stand.
  mok.rec = rec({"PRODUCT=B"});
  mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, 99);
  EXPECT_EQ(read_all(), (Strings{"C"}));
  mok.rec = rec({"PRODUCT=B"});
  mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, 99);
  EXPECT_EQ(read_all(false), (Strings{"B", "A"}));
}

TEST_P(MokTest, SetByValueFindsFirstNotBelow) {
  for (const char* p : {"BALL", "CAP", "CAP", "MUG"}) add(rec({std::string("PRODUCT=") + p}));
  struct Case {
    const char* value;
    Strings forward, backward;
  } cases[] = {
      {"CAP", {"CAP", "CAP", "MUG"}, {"CAP", "CAP", "BALL"}},
      {"ca", {"CAP", "CAP", "MUG"}, {"BALL"}},
      {"", {"BALL", "CAP", "CAP", "MUG"}, {}},
      {"ZZZ", {}, {"MUG", "CAP", "CAP", "BALL"}},
  };
  for (const Case& c : cases) {
    mok.rec = rec({std::string("PRODUCT=") + c.value});
    mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT);
    EXPECT_EQ(read_all(), c.forward) << c.value;
    mok.rec = rec({std::string("PRODUCT=") + c.value});
    mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT);
    EXPECT_EQ(read_all(false), c.backward) << c.value;
  }
}

TEST_P(MokTest, KeyOrderRules) {
  // Unsigned byte order with a..z folded only: "[" (0x5B) and "_" (0x5F) sort after "Z" and
  // before 0x80 and up; lower-case letters sort with their capitals.
  const char* products[] = {"\x84zz", "_x", "apple", "[bracket", "APPLE", "Zebra", "b", "\x9A"};
  for (const char* p : products) add(rec({std::string("PRODUCT=") + p}));
  mok.SET(Key::BY_PRODUCT);
  EXPECT_EQ(read_all(),
            (Strings{"apple", "APPLE", "b", "Zebra", "[bracket", "_x", "\x84zz", "\x9A"}));
}

TEST_P(MokTest, EqualKeysFollowRecordPositionInEveryKey) {
  const RECORD same =
      rec({"PRODUCT=PEN", "VENDOR=ACME", "CLASS=A", "LINE=WRITING", "ZIP=60601-0000"});
  std::vector<std::uint32_t> positions;
  for (int i = 0; i < 4; ++i) {
    RECORD r = same;
    assign(field(r, Field::NOTE), std::to_string(i));
    if (i == 2) assign(field(r, Field::VENDOR), "acme");  // case differs only
    positions.push_back(add(r));
  }
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    mok.SET(static_cast<Key>(k));
    EXPECT_EQ(read_all(true, Field::NOTE), (Strings{"0", "1", "2", "3"})) << KEYS[k].name;
    mok.SET(static_cast<Key>(k));
    EXPECT_EQ(read_all(false, Field::NOTE), (Strings{"3", "2", "1", "0"})) << KEYS[k].name;
  }
  // Positioned exactly on the third of the equal entries.
  mok.rec = same;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, positions[2]);
  EXPECT_EQ(read_all(true, Field::NOTE), (Strings{"2", "3"}));
}

TEST_P(MokTest, CaseOfOneComponentLetsTheNextDecide) {
  add(rec({"VENDOR=acme", "PRODUCT=ZIPPER"}));
  add(rec({"VENDOR=ACME", "PRODUCT=BALL"}));
  add(rec({"VENDOR=Acme", "PRODUCT=MUG"}));
  mok.SET(Key::BY_VENDOR);
  EXPECT_EQ(read_all(), (Strings{"BALL", "MUG", "ZIPPER"}));
}

TEST_P(MokTest, SkipBackRereadsTheRecordJustRead) {
  for (const char* p : {"A", "B", "C"}) add(rec({std::string("PRODUCT=") + p}));
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();
  mok.NEXT();
  EXPECT_EQ(product(), "B");
  mok.SKIP(-1);
  EXPECT_EQ(mok.ERRORCODE(), 0);
  mok.NEXT();
  EXPECT_EQ(product(), "B");
  // After PREVIOUS has returned the first record, a step back leaves it next.
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();
  mok.PREVIOUS();
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();
  mok.SKIP(-1);
  EXPECT_FALSE(mok.IS_BOF());
  mok.NEXT();
  EXPECT_EQ(product(), "A");
  // Reading backward to the first record and stepping back: NEXT rereads the first.
  mok.SET(Key::BY_PRODUCT);
  mok.PREVIOUS();  // C
  mok.SKIP(-1);
  mok.NEXT();
  EXPECT_EQ(product(), "C");
  // Skips beyond either end stop there.
  mok.SET(Key::BY_PRODUCT);
  mok.SKIP(10);
  EXPECT_FALSE(mok.IS_EOF());
  EXPECT_EQ(read_all(false), (Strings{"C", "B", "A"}));
  mok.SET(Key::BY_PRODUCT);
  mok.SKIP(2);
  EXPECT_EQ(read_all(), (Strings{"C"}));
}

TEST_P(MokTest, ReadsStayCorrectWhenTheFileChangesBetweenThem) {
  const auto a = add(rec({"PRODUCT=A"}));
  const auto b = add(rec({"PRODUCT=B"}));
  add(rec({"PRODUCT=D"}));
  (void)a;
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();  // A
  // Delete B, add C, then read on from A.
  mok.GET(b);
  mok.DELETE();
  mok.rec = rec({"PRODUCT=C"});
  mok.ADD();
  mok.NEXT();
  EXPECT_EQ(product(), "C");
  // Change D to AA: the position stays where D was; AA now stands before it.
  mok.NEXT();
  EXPECT_EQ(product(), "D");
  assign(field(mok.rec, Field::PRODUCT), "AA");
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mok.NEXT();
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_EQ(read_all(false), (Strings{"C", "AA", "A"}));
  // The record just read deleted: the next read still moves on from where it stood.
  mok.SET(Key::BY_PRODUCT);
  mok.NEXT();  // A
  mok.DELETE();
  EXPECT_EQ(read_all(), (Strings{"AA", "C"}));
  EXPECT_EQ(mok.RECORDS(), 2u);
}

// Reads one after the other go on from where the last one stood instead of searching again;
// every turn of direction, exact position and change in between must still give the key order.
TEST_P(MokTest, WalksThroughARunOfEqualValuesInBothDirections) {
  // Twenty records with one key value (told apart by NOTE), in position order; five after them.
  Strings notes;
  for (int i = 0; i < 25; ++i) {
    notes.push_back((i < 20 ? "A" : "B") + std::to_string(i));
    add(rec({i < 20 ? "CLASS=A" : "CLASS=B", "NOTE=" + notes.back()}));
  }
  const RECORD run = rec({"CLASS=A"});
  auto note = [&] { return std::string(rtrim(field_text(mok.rec, Field::NOTE))); };
  auto read_notes = [&](bool forward) {
    Strings out;
    for (int guard = 0; guard < 100; ++guard) {
      forward ? mok.NEXT() : mok.PREVIOUS();
      if (mok.ERRORCODE() != 0) break;
      out.push_back(note());
    }
    return out;
  };
  mok.SET(Key::BY_CLASS);
  EXPECT_EQ(read_notes(true), notes);
  EXPECT_TRUE(mok.IS_EOF());
  EXPECT_EQ(read_notes(false), Strings(notes.rbegin(), notes.rend()));

  // On the entry of A10 (position 11): each read that turns back returns the entry read last.
  const std::vector<std::pair<bool, const char*>> walk = {
      {true, "A10"}, {true, "A11"}, {false, "A10"}, {false, "A9"}, {true, "A10"},
      {true, "A11"}, {true, "A12"}, {false, "A11"}, {true, "A12"}, {true, "A13"}};
  mok.rec = run;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, 11);
  for (const auto& [forward, want] : walk) {
    forward ? mok.NEXT() : mok.PREVIOUS();
    EXPECT_EQ(note(), want) << (forward ? "NEXT" : "PREVIOUS");
  }
  // A read of another record by position leaves the order where it stood.
  mok.GET(1);
  mok.NEXT();
  EXPECT_EQ(note(), "A14");

  // The record just read, changed and read again, comes back as written, memo and all.
  assign(field(mok.rec, Field::FEDID), "changed");
  std::fill(mok.COMMENTS.begin(), mok.COMMENTS.end(), ' ');
  assign(std::span<char>(mok.COMMENTS.data(), 9), "new notes");
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mok.CLEAR();
  mok.GET(15);
  EXPECT_EQ(rtrim(field_text(mok.rec, Field::FEDID)), "changed");
  EXPECT_EQ(rtrim(std::string_view(mok.COMMENTS.data(), MEMO_SIZE)), "new notes");

  // A record deleted or added right ahead of the position is seen by the next read.
  mok.rec = run;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, 16);
  mok.NEXT();  // A15, with A16 looked ahead
  mok.GET(17);
  mok.DELETE();  // A16
  mok.rec = run;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, 16);
  EXPECT_EQ(read_notes(true),
            (Strings{"A15", "A17", "A18", "A19", "B20", "B21", "B22", "B23", "B24"}));
  mok.rec = run;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, 20);
  mok.NEXT();                         // A19, with B20 looked ahead
  add(rec({"CLASS=A", "NOTE=NEW"}));  // the last of the run
  mok.rec = run;
  mok.SET(Key::BY_CLASS, Key::BY_CLASS, 20);
  mok.NEXT();
  mok.NEXT();
  EXPECT_EQ(note(), "NEW");
  EXPECT_EQ(read_notes(false),
            (Strings{"A19", "A18", "A17", "A15", "A14", "A13", "A12", "A11", "A10", "A9", "A8",
                     "A7", "A6", "A5", "A4", "A3", "A2", "A1", "A0"}));
}

TEST_P(MokTest, GetAndTheCurrentRecord) {
  const auto a = add(rec({"PRODUCT=A"}), "memo of A");
  add(rec({"PRODUCT=B"}));
  mok.GET(a);
  EXPECT_EQ(mok.ERRORCODE(), 0);
  EXPECT_EQ(product(), "A");
  EXPECT_EQ(std::string(mok.COMMENTS.data(), 9), "memo of A");
  EXPECT_EQ(mok.POINTER(), a);
  for (std::uint32_t bad : {0u, 77u}) {
    mok.GET(a);
    mok.rec = rec({"PRODUCT=EDITED"});
    const RECORD before = mok.rec;
    mok.GET(bad);
    EXPECT_EQ(mok.ERRORCODE(), E_RECORD_NOT_FOUND) << bad;
    EXPECT_EQ(mok.ERROR(), "RECORD NOT FOUND");
    EXPECT_EQ(mok.POINTER(), 0u);
    EXPECT_EQ(std::memcmp(&before, &mok.rec, sizeof before), 0);
    // Without a current record, PUT and DELETE write nothing.
    mok.PUT();
    EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
    mok.DELETE();
    EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  }
  EXPECT_EQ(mok.RECORDS(), 2u);
  mok.GET(a);
  EXPECT_EQ(product(), "A");
}

// Reads that leave the memo out (a label run's) leave the buffer as full reads would: the
// same record, position and flags, and, once the scope is finished, the same COMMENTS.
TEST_P(MokTest, RecordOnlyReadsEndAsFullReadsWould) {
  add(rec({"PRODUCT=A"}), "memo of A");
  const auto b = add(rec({"PRODUCT=B"}), "memo of B");
  add(rec({"PRODUCT=C"}), "memo of C");
  auto next = [&](int n) {
    for (int i = 0; i < n; ++i) mok.NEXT();
  };
  const struct Case {
    const char* name;
    std::function<void()> steps;
    const char* memo;
  } cases[] = {
      {"the record last read", [&] { next(2); }, "memo of B"},
      {"backwards", [&] { mok.PREVIOUS(); }, "memo of C"},
      {"ran off the end", [&] { next(4); }, "memo of C"},
      {"nothing read", [] {}, "typed"},
      {"CLEAR blanks it",
       [&] {
         next(1);
         mok.CLEAR();
       },
       ""},
      {"CLEAR(-1) keeps it",
       [&] {
         next(1);
         mok.CLEAR(-1);
       },
       "memo of A"},
      {"a GET after",
       [&] {
         next(1);
         mok.GET(b);
       },
       "memo of B"},
      {"a failed GET after",
       [&] {
         next(1);
         mok.GET(0);
       },
       "memo of A"},
      {"a nested scope",
       [&] {
         {
           Mok::RecordsOnly inner(mok);
           next(1);
           inner.finish();
         }
         next(1);
       },
       "memo of B"},
  };
  auto memo = [&] { return std::string(rtrim(std::string_view(mok.COMMENTS.data(), MEMO_SIZE))); };
  auto start = [&] {
    mok.CLEAR(-1);
    std::fill(mok.COMMENTS.begin(), mok.COMMENTS.end(), ' ');
    std::copy_n("typed", 5, mok.COMMENTS.begin());  // what the form had there
    mok.SET(Key::BY_PRODUCT);
  };
  for (const Case& c : cases) {
    start();
    c.steps();
    const RECORD full = mok.rec;
    const std::string full_memo = memo();
    const auto full_pos = mok.POINTER();
    const bool full_eof = mok.IS_EOF(), full_bof = mok.IS_BOF();
    EXPECT_EQ(full_memo, c.memo) << c.name;

    start();
    {
      Mok::RecordsOnly only(mok);
      c.steps();
      only.finish();
    }
    EXPECT_EQ(std::memcmp(&mok.rec, &full, sizeof full), 0) << c.name;
    EXPECT_EQ(memo(), full_memo) << c.name;
    EXPECT_EQ(mok.POINTER(), full_pos) << c.name;
    EXPECT_EQ(mok.IS_EOF(), full_eof) << c.name;
    EXPECT_EQ(mok.IS_BOF(), full_bof) << c.name;
  }

  // A change inside the scope stores the record's own memo, not what the buffer held before.
  start();
  {
    Mok::RecordsOnly only(mok);
    next(2);
    mok.rec = rec({"PRODUCT=B2"});
    mok.PUT();
    ASSERT_EQ(mok.ERRORCODE(), 0);
  }
  mok.CLEAR();
  mok.GET(b);
  EXPECT_EQ(product(), "B2");
  EXPECT_EQ(memo(), "memo of B");
}

TEST_P(MokTest, OnlyPositioningReadingAndWritingResetTheErrorCode) {
  add(rec({"PRODUCT=A"}));
  mok.GET(0);
  ASSERT_EQ(mok.ERRORCODE(), E_RECORD_NOT_FOUND);
  mok.RECORDS();
  mok.CLEAR();
  (void)mok.POINTER();
  EXPECT_EQ(mok.ERRORCODE(), E_RECORD_NOT_FOUND);
  mok.SET(Key::BY_ZIP);
  EXPECT_EQ(mok.ERRORCODE(), 0);
}

TEST_P(MokTest, PutRewritesRecordAndMemoAndMovesItsKeys) {
  const auto a = add(rec({"PRODUCT=A", "VENDOR=V1"}));
  add(rec({"PRODUCT=M", "VENDOR=V2"}));
  std::string memo(MEMO_SIZE, 'x');
  for (std::size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<char>('!' + i % 90);
  mok.GET(a);
  assign(field(mok.rec, Field::PRODUCT), "Z");
  std::copy(memo.begin(), memo.end(), mok.COMMENTS.begin());
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  EXPECT_EQ(mok.POINTER(), a);
  mok.CLEAR();
  mok.SET(Key::BY_PRODUCT);
  EXPECT_EQ(read_all(), (Strings{"M", "Z"}));
  mok.GET(a);
  EXPECT_EQ(std::string(mok.COMMENTS.data(), MEMO_SIZE), memo);
  // Reopened, the full memo is still there.
  mok.close();
  mok.OPEN();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mok.GET(a);
  EXPECT_EQ(std::string(mok.COMMENTS.data(), MEMO_SIZE), memo);
}

TEST_P(MokTest, FullMemoSurvivesAdd) {
  std::string memo(MEMO_SIZE, ' ');
  memo.front() = 'F';
  memo.back() = 'L';
  const auto a = add(rec({"PRODUCT=A"}), memo);
  mok.COMMENTS.fill('?');
  mok.GET(a);
  EXPECT_EQ(std::string(mok.COMMENTS.data(), MEMO_SIZE), memo);
  // A shorter memo read afterwards leaves no trace of the longer one.
  const auto b = add(rec({"PRODUCT=B"}), "short");
  mok.GET(a);
  mok.GET(b);
  EXPECT_EQ(rtrim(std::string_view(mok.COMMENTS.data(), MEMO_SIZE)), "short");
}

TEST_P(MokTest, ClearOfTheBuffer) {
  mok.COMMENTS.fill('m');
  mok.CLEAR(1);
  EXPECT_EQ(field_text(mok.rec, Field::ZIP), std::string(10, '\xFF'));
  mok.CLEAR(-1);
  EXPECT_EQ(field_text(mok.rec, Field::NOTE), std::string(65, '\0'));
  mok.CLEAR();
  EXPECT_TRUE(is_blank(field_text(mok.rec, Field::NOTE)));
  EXPECT_EQ(mok.COMMENTS[0], ' ');
}

TEST_P(MokTest, ExtremeValuesOrderAtTheEnds) {
  add(rec({"ZIP=12345-6789"}));
  mok.CLEAR(1);
  add(mok.rec);
  mok.CLEAR(-1);
  add(mok.rec);
  mok.SET(Key::BY_ZIP);
  EXPECT_EQ(read_all(true, Field::ZIP),
            (Strings{std::string(10, '\0'), "12345-6789", std::string(10, '\xFF')}));
  // The lowest value as a SET target reads from the first entry.
  mok.CLEAR(-1);
  mok.SET(Key::BY_ZIP, Key::BY_ZIP);
  EXPECT_EQ(read_all(true, Field::ZIP).size(), 3u);
}

TEST_P(MokTest, PositionsAreNotReused) {
  add(rec({"PRODUCT=A"}));
  const auto b = add(rec({"PRODUCT=B"}));
  mok.GET(b);
  mok.DELETE();
  EXPECT_EQ(mok.POINTER(), 0u);
  mok.close();
  mok.OPEN();
  const auto c = add(rec({"PRODUCT=C"}));
  EXPECT_GT(c, b);
  EXPECT_EQ(mok.RECORDS(), 2u);
  mok.GET(b);
  EXPECT_EQ(mok.ERRORCODE(), E_RECORD_NOT_FOUND);
}

TEST_P(MokTest, BatchCommitsOrUndoesAsAWhole) {
  ASSERT_TRUE(mok.begin_batch());
  add(rec({"PRODUCT=A"}));
  add(rec({"PRODUCT=B"}));
  ASSERT_TRUE(mok.end_batch(false));
  EXPECT_EQ(mok.RECORDS(), 0u);
  mok.SET(Key::BY_PRODUCT);
  EXPECT_EQ(read_all(), Strings{});
  ASSERT_TRUE(mok.begin_batch());
  add(rec({"PRODUCT=C"}));
  ASSERT_TRUE(mok.end_batch(true));
  mok.close();
  mok.OPEN();
  EXPECT_EQ(mok.RECORDS(), 1u);
  mok.SET(Key::BY_PRODUCT);
  EXPECT_EQ(read_all(), Strings{"C"});
  EXPECT_TRUE(mok.verify().empty());
}

// Large batches set the keys aside and make them again at the end; undone, they leave the keys
// as they were.
TEST_P(MokTest, LargeBatchesKeepEveryKey) {
  add(rec({"PRODUCT=FIRST"}));
  constexpr int kMany = 20001;
  for (bool commit : {false, true}) {
    ASSERT_TRUE(mok.begin_batch());
    for (int i = 0; i < kMany; ++i) {
      mok.rec = rec({"PRODUCT=P" + std::to_string(kMany - i), "ZIP=" + std::to_string(i)});
      mok.ADD();
      ASSERT_EQ(mok.ERRORCODE(), 0);
    }
    ASSERT_TRUE(mok.end_batch(commit));
    EXPECT_EQ(mok.RECORDS(), commit ? kMany + 1u : 1u);
    EXPECT_EQ(mok.verify(), std::vector<std::string>{}) << commit;
    mok.CLEAR(-1);
    EXPECT_EQ(mok.FIND(Key::BY_PRODUCT, 0, "p12345") != 0, commit);  // the find index too
    mok.close();
    mok.OPEN();
    EXPECT_EQ(mok.ERRORCODE(), 0) << commit;
  }
  mok.SET(Key::BY_PRODUCT);
  EXPECT_EQ(read_all().front(), "FIRST");
  // A file this large keeps its keys through a small batch, while a history this small (pruned
  // to its newest change) may be set aside all the same.
  std::int64_t dropped = 0;
  ASSERT_TRUE(mok.prune(std::numeric_limits<std::int64_t>::max(), true, &dropped));
  ASSERT_TRUE(mok.begin_batch());
  mok.rec = rec({"PRODUCT=LAST"});
  mok.ADD();
  ASSERT_TRUE(mok.end_batch(true));
  EXPECT_EQ(mok.verify(), std::vector<std::string>{});
  mok.close();
  mok.OPEN();
  EXPECT_EQ(mok.ERRORCODE(), 0);
}

TEST_P(MokTest, OperationsOnAClosedFileAreFatal) {
  mok.close();
  EXPECT_EQ(mok.RECORDS(), 0u);
  try {
    mok.NEXT();
    FAIL() << "no FatalError";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.operation, "NEXT");
    EXPECT_EQ(std::string(e.what()).rfind("NEXT: INVALID HANDLE", 0), 0u) << e.what();
  }
}

TEST(ErrorText, TableAndUnknownCodes) {
  EXPECT_EQ(error_text(0), "");
  EXPECT_EQ(error_text(2), "FILE NOT FOUND");
  EXPECT_EQ(error_text(16), "CAN'T DELETE CURRENT DIRECTORY");
  EXPECT_EQ(error_text(46), "KEY FILE MUST BE REBUILT");
  EXPECT_EQ(error_text(67), "FILE OPENED READ-ONLY");
  EXPECT_EQ(error_text(19), "UNKNOWN ERROR");
  EXPECT_EQ(error_text(-1), "UNKNOWN ERROR");
}

}  // namespace pm::data::testing

// The history on every store: one row per change in the change's own transaction, nothing for
// a change refused, restores of deletes and changes, pruning and the backup copy.
#include "data/history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "contract.h"
#include "data/mok.h"

namespace pm::data::testing {
namespace {

std::vector<Change> changes(Mok& m, const HistoryQuery& q = {}) {
  std::vector<Change> out;
  EXPECT_TRUE(m.history(q, [&](const Change& c) {
    out.push_back(c);
    return true;
  })) << m.detail();
  return out;
}

std::string text(const RECORD& r, Field f) {
  return std::string(rtrim(field_text(r, f)));
}

std::string memo_start(const Memo& m) {
  return std::string(rtrim(std::string_view(m.data(), MEMO_COLS)));
}

}  // namespace

// ADD, PUT and DELETE each leave one row: the record added, or the record as it was; a PUT's
// row knows the record as it left it. Listed newest first, filtered by vendor, product,
// position and deletes.
TEST_P(HistoryTest, EveryChangeLeavesItsRowNewestFirst) {
  const std::uint32_t a =
      add(rec({"VENDOR=Acme Promo", "PRODUCT=MUG", "VOICE=(555) 111-2222"}), "first notes");
  const std::uint32_t b = add(rec({"VENDOR=Beta", "PRODUCT=PEN"}));
  put(a, {"VOICE=(555) 999-0000"}, "second notes");
  get(b);
  mok.DELETE();
  ASSERT_EQ(mok.ERRORCODE(), 0);

  const std::vector<Change> all = changes(mok);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].op, ChangeOp::ERASE);
  EXPECT_EQ(all[0].pos, b);
  EXPECT_EQ(text(all[0].rec, Field::PRODUCT), "PEN");
  EXPECT_EQ(all[1].op, ChangeOp::PUT);
  EXPECT_EQ(text(all[1].rec, Field::VOICE), "(555) 111-2222");
  EXPECT_EQ(memo_start(all[1].memo), "first notes");
  ASSERT_TRUE(all[1].has_after);
  EXPECT_EQ(text(all[1].after, Field::VOICE), "(555) 999-0000");
  EXPECT_EQ(memo_start(all[1].after_memo), "second notes");
  EXPECT_EQ(all[2].op, ChangeOp::ADD);
  EXPECT_EQ(all[3].op, ChangeOp::ADD);
  EXPECT_EQ(text(all[3].rec, Field::VENDOR), "Acme Promo");
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_GT(all[i].id, all[i + 1].id);
  for (const Change& c : all) {
    EXPECT_FALSE(c.who.empty());
    EXPECT_GT(c.at, 1700000000LL * 1000000);
  }

  struct Case {
    const char* name;
    std::function<void(HistoryQuery&)> ask;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"vendor, any case, its start",
       [&](HistoryQuery& q) { q.vendor = "acme"; },
       {all[1].id, all[3].id}},
      {"vendor whole", [&](HistoryQuery& q) { q.vendor = "BETA"; }, {all[0].id, all[2].id}},
      {"no such vendor", [&](HistoryQuery& q) { q.vendor = "ACMEX"; }, {}},
      {"product", [&](HistoryQuery& q) { q.product = "mu"; }, {all[1].id, all[3].id}},
      {"deleted", [&](HistoryQuery& q) { q.deleted = true; }, {all[0].id}},
      {"one record", [&](HistoryQuery& q) { q.pos = a; }, {all[1].id, all[3].id}},
      {"since later", [&](HistoryQuery& q) { q.since = all[0].at + 1000000; }, {}},
      {"limit", [&](HistoryQuery& q) { q.limit = 1; }, {all[0].id}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> ids;
    HistoryQuery q;
    c.ask(q);
    for (const Change& x : changes(mok, q)) ids.push_back(x.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

// A change that fails or is refused leaves no row.
TEST_P(HistoryTest, RefusedChangeLeavesNoRow) {
  const std::uint32_t a = add(rec({"PRODUCT=MUG"}));
  get(a);
  mok.DELETE();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  const std::size_t before = changes(mok).size();
  mok.PUT();  // no current record
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  mok.DELETE();
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  // Through the store, at a position that holds no record.
  auto s = backend->store();
  mok.close();
  ASSERT_TRUE(s->open().ok());
  Version v = 1;
  const RECORD r = rec({"PRODUCT=GHOST"});
  Memo m;
  m.fill(' ');
  EXPECT_EQ(s->put(a, &v, r, m).code, E_NOT_AVAILABLE);
  EXPECT_EQ(s->erase(a, 1).code, E_NOT_AVAILABLE);
  // A batch given up takes its rows with it.
  ASSERT_TRUE(s->begin_batch().ok());
  std::uint32_t pos = 0;
  ASSERT_TRUE(s->add(r, m, &pos, &v).ok());
  ASSERT_TRUE(s->end_batch(false).ok());
  std::size_t rows = 0;
  ASSERT_TRUE(s->history({}, [&](const Change&) { return ++rows, true; }).ok());
  EXPECT_EQ(rows, before);
  // A batch committed has one row per record it added.
  ASSERT_TRUE(s->begin_batch().ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->add(r, m, &pos, &v).ok());
  ASSERT_TRUE(s->end_batch(true).ok());
  rows = 0;
  ASSERT_TRUE(s->history({}, [&](const Change& c) {
                 if (c.op == ChangeOp::ADD && text(c.rec, Field::PRODUCT) == "GHOST") ++rows;
                 return true;
               }).ok());
  EXPECT_EQ(rows, 3u);
}

// A delete comes back at a new position with the same values and notes, once; a change goes
// back to the version before it, unless the record changed again since.
TEST_P(HistoryTest, RestoreAfterDeleteAndAfterChange) {
  const std::uint32_t a = add(rec({"VENDOR=ACME", "PRODUCT=MUG", "CITY=OLDTOWN"}), "kept notes");
  put(a, {"CITY=NEWTOWN"}, "new notes");
  const std::int64_t changed = changes(mok)[0].id;
  std::uint32_t pos = 0;
  ASSERT_TRUE(mok.restore(changed, &pos)) << mok.detail();
  EXPECT_EQ(pos, a);
  get(a);
  EXPECT_EQ(text(mok.rec, Field::CITY), "OLDTOWN");
  EXPECT_EQ(memo_start(mok.COMMENTS), "kept notes");
  const std::vector<Change> after = changes(mok);
  EXPECT_EQ(after[0].op, ChangeOp::PUT);
  EXPECT_EQ(after[0].restores, changed);
  // The restore was itself a change of the record: restoring `changed` again is refused.
  EXPECT_FALSE(mok.restore(changed, &pos));
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_NE(mok.detail().find("changed again"), std::string_view::npos) << mok.detail();
  get(a);
  EXPECT_EQ(text(mok.rec, Field::CITY), "OLDTOWN");

  get(a);
  mok.DELETE();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  const std::int64_t deleted = changes(mok)[0].id;
  ASSERT_TRUE(mok.restore(deleted, &pos)) << mok.detail();
  EXPECT_GT(pos, a);
  get(pos);
  EXPECT_EQ(text(mok.rec, Field::CITY), "OLDTOWN");
  EXPECT_EQ(text(mok.rec, Field::VENDOR), "ACME");
  EXPECT_EQ(memo_start(mok.COMMENTS), "kept notes");
  EXPECT_EQ(mok.RECORDS(), 1u);
  HistoryQuery deletes;
  deletes.deleted = true;
  EXPECT_TRUE(changes(mok, deletes).empty());
  // Once only.
  EXPECT_FALSE(mok.restore(deleted, &pos));
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_EQ(mok.RECORDS(), 1u);

  // An add is taken back by a delete, not a restore; an unknown number is not found.
  const std::int64_t first = changes(mok).back().id;
  EXPECT_FALSE(mok.restore(first, &pos));
  EXPECT_EQ(mok.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_FALSE(mok.restore(999999, &pos));
  EXPECT_EQ(mok.ERRORCODE(), E_RECORD_NOT_FOUND);
  EXPECT_EQ(mok.verify(), std::vector<std::string>{});
}

// Pruning drops old changes but keeps the last version of a record deleted and not brought
// back, unless told to drop everything.
TEST_P(HistoryTest, PruneKeepsTheLastVersionOfADeletedRecord) {
  const std::uint32_t a = add(rec({"PRODUCT=MUG"}));
  add(rec({"PRODUCT=CAP"}));
  put(a, {"CITY=X"}, "");
  get(a);
  mok.DELETE();
  add(rec({"PRODUCT=HAT"}));
  std::int64_t dropped = 0;
  const std::int64_t later = changes(mok)[0].at + 1;
  ASSERT_TRUE(mok.prune(later, false, &dropped)) << mok.detail();
  EXPECT_EQ(dropped, 3);
  const std::vector<Change> left = changes(mok);
  ASSERT_EQ(left.size(), 2u);  // the newest, and the delete
  EXPECT_EQ(left[1].op, ChangeOp::ERASE);
  std::uint32_t pos = 0;
  ASSERT_TRUE(mok.restore(left[1].id, &pos));
  const std::int64_t newest = changes(mok)[0].id;
  ASSERT_TRUE(mok.prune(changes(mok)[0].at + 1, true, &dropped));
  EXPECT_EQ(dropped, 2);
  // The newest stays, so that numbers are never given out again.
  ASSERT_EQ(changes(mok).size(), 1u);
  EXPECT_EQ(changes(mok)[0].id, newest);
  add(rec({"PRODUCT=NEW"}));
  EXPECT_EQ(changes(mok)[0].id, newest + 1);
  EXPECT_EQ(left[0].id + 1, newest);
}

}  // namespace pm::data::testing

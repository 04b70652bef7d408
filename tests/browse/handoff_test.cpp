// What the browse hands to the entry and view form and the notes page, and how it rebuilds its
// page afterwards. This binary links no form: a stand-in below notes each call and carries out
// the request (ADD, PUT or DELETE) the way the form does when the user completes it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "browse/engine.h"
#include "browse/views.h"
#include "fixture.h"

namespace pm::browse::test {
namespace {

struct Call {
  std::int16_t action;
  data::RECORD buffer;
  std::uint32_t current;
};

// What the user does in the next form: an edit of the record buffer, then complete it (write)
// or leave it. A write another program's change refused ends, as in the form, with Enter on
// the stop: ACTION 0, nothing written.
struct Answer {
  std::function<void(data::RECORD&)> edit;
  bool write = true;
  bool refused = false;
};

struct StandIns {
  std::deque<Answer> answers;  // none left: the user leaves without writing
  std::vector<Call> form, notes;
};
StandIns* stand_ins = nullptr;

}  // namespace
}  // namespace pm::browse::test

namespace pm::form {

void UPDATEKOBALT(Context& ctx) {
  auto& s = *browse::test::stand_ins;
  s.form.push_back({ctx.shared.ACTION, ctx.MOK.rec, ctx.MOK.POINTER()});
  if (s.answers.empty()) return;
  const browse::test::Answer a = s.answers.front();
  s.answers.pop_front();
  if (a.edit) a.edit(ctx.MOK.rec);
  if (!a.write) return;
  switch (ctx.shared.ACTION) {
    case data::ACTION_ADD:
      ctx.MOK.ADD();
      break;
    case data::ACTION_CHANGE:
      ctx.MOK.PUT();
      break;
    case data::ACTION_DELETE:
      ctx.MOK.DELETE();
      break;
    default:
      return;
  }
  if (a.refused) {
    EXPECT_TRUE(ctx.MOK.refused_by_other()) << ctx.MOK.ERROR() << " " << ctx.MOK.detail();
  } else {
    ASSERT_EQ(ctx.MOK.ERRORCODE(), 0) << ctx.MOK.ERROR();
  }
  ctx.shared.ACTION = data::ACTION_DONE;
}

void NOTES_PAGE(Context& ctx) {
  browse::test::stand_ins->notes.push_back({ctx.shared.ACTION, ctx.MOK.rec, ctx.MOK.POINTER()});
}

}  // namespace pm::form

namespace pm::browse::test {
namespace {

using data::Field;

std::function<void(data::RECORD&)> set(Field f, std::string value) {
  return [f, value](data::RECORD& r) { assign(data::field(r, f), value); };
}
Answer write() {
  return {};
}
Answer write(Field f, std::string value) {
  return {set(f, std::move(value)), true};
}

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override { stand_ins = &s; }
  void TearDown() override { stand_ins = nullptr; }

  // Runs the view on `h` with `keys`; the stand-in form answers with `answers` in turn.
  bool run(Harness& h, std::string_view keys, std::vector<Answer> answers = {},
           const View& view = PRODUCT_VIEW) {
    s = {};
    s.answers.assign(answers.begin(), answers.end());
    return h.run([&](Context& ctx) { run_browse(ctx, view); }, keys);
  }
  StandIns s;
};

std::string text(const data::RECORD& r, Field f) {
  return std::string(data::field_text(r, f));
}
bool blank(const data::RECORD& r) {
  return is_blank(std::string_view(reinterpret_cast<const char*>(&r), sizeof r));
}

TEST_F(Handoff, EmptyFileGoesStraightToAdd) {
  {
    // Leaving the form without adding leaves the browse.
    Harness h;
    EXPECT_TRUE(run(h, ""));
    ASSERT_EQ(s.form.size(), 1u);
    EXPECT_EQ(s.form[0].action, data::ACTION_ADD);
    EXPECT_TRUE(blank(s.form[0].buffer));
    EXPECT_EQ(s.form[0].current, 0u);
    EXPECT_EQ(h.shared.ACTION, 0);
  }
  {
    // Adding shows a one-row page with the bar on the new record.
    Harness h;
    EXPECT_FALSE(run(h, "", {write(Field::PRODUCT, "PEN")}));
    EXPECT_EQ(s.form.size(), 1u);
    EXPECT_EQ(shown(h, PRODUCT_VIEW),
              std::vector<std::string>({"PEN", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 1);
    EXPECT_EQ(h.text(3, 11, 7), "      1");
  }
  {
    // Deleting the only record comes back to the add, as for an empty file.
    Harness h({rec({"PRODUCT=PEN"})});
    EXPECT_TRUE(run(h, "<del>", {write()}));
    ASSERT_EQ(s.form.size(), 2u);
    EXPECT_EQ(s.form[0].action, data::ACTION_DELETE);
    EXPECT_EQ(s.form[1].action, data::ACTION_ADD);
    EXPECT_EQ(h.mok.RECORDS(), 0u);
  }
}

TEST_F(Handoff, ChangeRebuildsThePageAtTheRecord) {
  struct Case {
    std::string keys;
    int row;  // the highlighted row, ITEM <row>
    Answer answer;
    std::vector<std::string> page;
    int bar;
  } cases[] = {
      // Moved to the end: fewer than ten follow, so the last ten, the bar on it.
      {"<down><down><ret>",
       3,
       write(Field::PRODUCT, "ITEM 20A"),
       {item(17), item(18), item(19), item(20), "ITEM 20A", item(21), item(22), item(23), item(24),
        item(25)},
       5},
      // Moved to the front.
      {repeat("<down>", 9) + "<ret>",
       10,
       write(Field::PRODUCT, "ITEM 00"),
       {"ITEM 00", item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9)},
       1},
      // Not moved: the page starts with it.
      {"<down><ret>", 2, write(Field::CLASS, "Z"), items(2, 11), 1},
      // Ctrl-Enter on the bar changes like Enter.
      {"<down><c-ret>", 2, write(Field::CLASS, "Z"), items(2, 11), 1},
      // Left without writing: nothing moves.
      {"<down><ret>", 2, {set(Field::PRODUCT, "ZZZ"), false}, items(1, 10), 2},
  };
  for (const Case& c : cases) {
    Harness h(numbered(25));
    run(h, c.keys, {c.answer});
    ASSERT_EQ(s.form.size(), 1u) << c.keys;
    // The form gets the highlighted record, read by position, as the current record.
    const Call& call = s.form[0];
    EXPECT_EQ(call.action, data::ACTION_CHANGE) << c.keys;
    EXPECT_EQ(rtrim(data::field_text(call.buffer, Field::PRODUCT)), item(c.row)) << c.keys;
    EXPECT_EQ(call.current, static_cast<std::uint32_t>(26 - c.row)) << c.keys;
    EXPECT_EQ(shown(h, PRODUCT_VIEW), c.page) << c.keys;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.keys;
    EXPECT_EQ(h.shared.ACTION, 0) << "put back for the next pass: " << c.keys;
  }
  // Of two records with the same key value, the one changed gets the bar.
  Harness h({rec({"PRODUCT=A"}), rec({"PRODUCT=X", "TOLL=(800) 555-0002"}),
             rec({"PRODUCT=X", "TOLL=(800) 555-0003"}), rec({"PRODUCT=Z"})});
  run(h, "<down><down><ret>", {write(Field::NOTE, "CHANGED")});
  EXPECT_EQ(s.form[0].current, 3u);
  EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 3);
  EXPECT_EQ(shown(h, PRODUCT_VIEW, Field::TOLL)[2], "(800) 555-0003");
}

TEST_F(Handoff, DeleteKeepsTheBarRow) {
  struct Case {
    std::string keys;
    int records;
    std::vector<std::string> page;
    int bar;
  } cases[] = {
      // Row 5 shows the record that followed.
      {repeat("<down>", 4) + "<del>",
       25,
       {item(1), item(2), item(3), item(4), item(6), item(7), item(8), item(9), item(10), item(11)},
       5},
      // Row 1: the page starts with the record after it.
      {"<del>", 25, items(2, 11), 1},
      // On the last page the earlier records move down to fill it.
      {"<c-pgdn>" + repeat("<up>", 5) + "<del>",
       25,
       {item(15), item(16), item(17), item(18), item(19), item(21), item(22), item(23), item(24),
        item(25)},
       5},
      {"<c-pgdn><del>", 25, items(15, 24), 10},
      // A short page: row 3 is gone, so the bar goes back to row 1.
      {"<down><down><del>", 3, items(1, 2), 1},
  };
  for (const Case& c : cases) {
    Harness h(numbered(c.records));
    run(h, c.keys, {write()});
    ASSERT_EQ(s.form.size(), 1u) << c.keys;
    EXPECT_EQ(s.form[0].action, data::ACTION_DELETE) << c.keys;
    EXPECT_EQ(shown(h, PRODUCT_VIEW), c.page) << c.keys;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.keys;
    const std::string count = std::to_string(c.records - 1);
    EXPECT_EQ(h.text(3, 11, 7), std::string(7 - count.size(), ' ') + count) << c.keys;
  }
  // Left without deleting: the page stays.
  Harness h(numbered(25));
  run(h, "<down><del>");
  EXPECT_EQ(shown(h, PRODUCT_VIEW), items(1, 10));
  EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 2);
  EXPECT_EQ(h.mok.RECORDS(), 25u);
}

// Ins hands over the buffer as it is: blank after a page display; after Enter and a form left
// without writing, the record just seen without the view's locator field, so a second product
// of that vendor takes three keys.
TEST_F(Handoff, InsertStartsFromTheBuffer) {
  const std::pair<const View*, Field> views[] = {{&PRODUCT_VIEW, Field::PRODUCT},
                                                 {&CLASS_VIEW, Field::CLASS},
                                                 {&VENDOR_VIEW, Field::VENDOR},
                                                 {&LINE_VIEW, Field::LINE}};
  for (const auto& [view, locator] : views) {
    const std::string name(data::info(locator).name);
    Harness h(numbered(12));
    run(h, "<ins>", {}, *view);
    ASSERT_EQ(s.form.size(), 1u) << name;
    EXPECT_EQ(s.form[0].action, data::ACTION_ADD) << name;
    EXPECT_TRUE(blank(s.form[0].buffer)) << name;
    EXPECT_EQ(s.form[0].current, 0u) << name;

    run(h, "<down><ret><ins>", {}, *view);
    ASSERT_EQ(s.form.size(), 2u) << name;
    const data::RECORD& seen = s.form[0].buffer;
    const data::RECORD& offered = s.form[1].buffer;
    EXPECT_EQ(s.form[1].action, data::ACTION_ADD) << name;
    EXPECT_EQ(s.form[1].current, 0u) << name;
    for (std::size_t f = 0; f < data::FIELD_COUNT; ++f) {
      const auto field = static_cast<Field>(f);
      if (field == locator) {
        EXPECT_TRUE(is_blank(data::field_text(offered, field))) << name;
      } else {
        EXPECT_EQ(text(offered, field), text(seen, field)) << name << " " << f;
      }
    }
  }
  // The new record of that vendor: the page starts with it, the bar on it.
  Harness h(numbered(25));
  run(h, "<down><ret><ins>", {Answer{{}, false}, write(Field::PRODUCT, "ITEM 02B")});
  EXPECT_EQ(shown(h, PRODUCT_VIEW),
            std::vector<std::string>({"ITEM 02B", item(3), item(4), item(5), item(6), item(7),
                                      item(8), item(9), item(10), item(11)}));
  EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 1);
  EXPECT_EQ(h.text(TABLE_TOP, 35, 9), "VENDOR 02");
  EXPECT_EQ(h.mok.RECORDS(), 26u);
}

TEST_F(Handoff, NotesPageOfTheHighlightedRecord) {
  Harness h(numbered(25));
  CountedFile file(h);
  s = {};
  file.run([](Context& ctx) { run_browse(ctx, PRODUCT_VIEW); }, "<down><down><c-n>");
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0].action, 0);
  EXPECT_EQ(rtrim(data::field_text(s.notes[0].buffer, Field::PRODUCT)), item(3));
  EXPECT_EQ(s.notes[0].current, 23u);
  EXPECT_TRUE(s.form.empty());
  // Rebuilt from row 1, the bar on the same row.
  const Ops n = file.counts.ops[3];
  EXPECT_EQ(n.loads, 11);  // the highlighted record, then the page
  EXPECT_EQ(n.key_searches, 1);
  EXPECT_EQ(n.end_searches, 0);
  EXPECT_EQ(shown(h, PRODUCT_VIEW), items(1, 10));
  EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 3);
}

// The line view's look-alike rows hand over the right record.
TEST_F(Handoff, LookAlikeRowsHandOverTheirOwnRecord) {
  std::vector<data::RECORD> records;
  for (int i = 12; i >= 1; --i) {
    records.push_back(rec({"PRODUCT=P" + std::to_string(100 + i), "LINE=PENS", "VENDOR=ACME"}));
  }
  struct Case {
    std::string keys;
    const char* product;
  } cases[] = {
      {repeat("<down>", 11) + "<ret>", "P112"},
      {"<c-pgdn>" + repeat("<up>", 10) + "<ret>", "P102"},
      {"<c-pgdn><pgup><down><ret>", "P111"},
  };
  for (const Case& c : cases) {
    Harness h(records);
    run(h, c.keys, {}, LINE_VIEW);
    ASSERT_EQ(s.form.size(), 1u) << c.keys;
    EXPECT_EQ(rtrim(data::field_text(s.form[0].buffer, Field::PRODUCT)), c.product) << c.keys;
  }
}

// ---- other programs' changes ----------------------------------------------------------------

// Another program's change: made in the file under the browse's own store.
using Elsewhere = std::function<void(data::Store&)>;

// The record file as another program shares it. What `news` holds is made at the browse's next
// waits for a key that the keyboard wakes, one each, and is news then; what `meanwhile` holds
// is made just before the browse's next put or erase, which is then refused as a shared store
// refuses a change from a stale read.
class SharedFile final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::deque<Elsewhere> news;
  Elsewhere meanwhile;

  bool shared() const override { return true; }
  bool changed() override {
    if (news.empty()) return false;
    news.front()(*inner_);
    news.pop_front();
    return true;
  }
  data::Status put(std::uint32_t pos, data::Version* version, const data::RECORD& rec,
                   const data::Memo& memo) override {
    if (meanwhile) return refuse(pos);
    return inner_->put(pos, version, rec, memo);
  }
  data::Status erase(std::uint32_t pos, data::Version version) override {
    if (meanwhile) return refuse(pos);
    return inner_->erase(pos, version);
  }

 private:
  data::Status refuse(std::uint32_t pos) {
    std::exchange(meanwhile, {})(*inner_);
    data::RECORD r;
    data::Memo m;
    bool found = false;
    data::Version v = 0;
    inner_->load(pos, &r, &m, &found, &v);
    return {data::E_NOT_AVAILABLE,
            std::string(found ? data::kChangedByOther : data::kDeletedByOther)};
  }
};

std::uint32_t position_of(data::Store& st, const std::string& product) {
  std::vector<std::uint32_t> all;
  st.positions(&all);
  for (std::uint32_t pos : all) {
    data::RECORD r;
    data::Memo m;
    bool found = false;
    data::Version v = 0;
    st.load(pos, &r, &m, &found, &v);
    if (found && rtrim(data::field_text(r, Field::PRODUCT)) == product) return pos;
  }
  throw std::logic_error("no record " + product);
}
Elsewhere change(std::string product, Field f, std::string value) {
  return [=](data::Store& st) {
    const std::uint32_t pos = position_of(st, product);
    data::RECORD r;
    data::Memo m;
    bool found = false;
    data::Version v = 0;
    st.load(pos, &r, &m, &found, &v);
    assign(data::field(r, f), value);
    ASSERT_TRUE(st.put(pos, &v, r, m).ok());
  };
}
Elsewhere erase(std::string product) {
  return [=](data::Store& st) { ASSERT_TRUE(st.erase(position_of(st, product), 0).ok()); };
}
Elsewhere add(std::string product) {
  return [=](data::Store& st) {
    std::uint32_t pos = 0;
    data::Version v = 0;
    ASSERT_TRUE(st.add(rec({"PRODUCT=" + product, "VENDOR=NEW"}), data::Memo{}, &pos, &v).ok());
  };
}

// The harness's file opened again through a SharedFile, the browse run on it.
struct Shared {
  explicit Shared(Harness& harness)
      : h(harness),
        file(new SharedFile(data::make_store(data::Location(h.dir.file("MOK.DAT"), {})))),
        mok(std::unique_ptr<data::Store>(file)),
        ctx{mok, h.shared, h.scr, h.printer} {
    h.mok.close();
    mok.OPEN();
    if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
  }
  Harness& h;
  SharedFile* file;  // owned by mok
  data::Mok mok;
  Context ctx;
};

// Another program's add, change or delete shows on the page while the browse waits for a key,
// the bar staying on its record: on the next one when that record was deleted; on its row, the
// page read around it, when it moved or was pushed off the page.
TEST_F(Handoff, OthersChangesShowWithTheBarOnItsRecord) {
  struct Case {
    const char* what;
    std::string keys;  // the news comes after them
    std::vector<Elsewhere> news;
    std::vector<std::string> page;
    int bar;
    std::string count = "25";
  } cases[] = {
      {"a change above the bar",
       "<down><down><down><down>",
       {change(item(3), Field::PRODUCT, "ITEM 03 NEW")},
       {item(1), item(2), "ITEM 03 NEW", item(4), item(5), item(6), item(7), item(8), item(9),
        item(10)},
       5},
      {"the record under the bar changed",
       "<down><down><down><down>",
       {change(item(5), Field::PRODUCT, "ITEM 05 NEW")},
       {item(1), item(2), item(3), item(4), "ITEM 05 NEW", item(6), item(7), item(8), item(9),
        item(10)},
       5},
      {"an add above the bar",
       "<down><down><down><down>",
       {add("ITEM 02A")},
       {item(1), item(2), "ITEM 02A", item(3), item(4), item(5), item(6), item(7), item(8),
        item(9)},
       6,
       "26"},
      {"a delete above the bar",
       "<down><down><down><down>",
       {erase(item(3))},
       {item(1), item(2), item(4), item(5), item(6), item(7), item(8), item(9), item(10), item(11)},
       4,
       "24"},
      {"the record under the bar deleted",
       "<down><down><down><down>",
       {erase(item(5))},
       {item(1), item(2), item(3), item(4), item(6), item(7), item(8), item(9), item(10), item(11)},
       5,
       "24"},
      {"it and the one after deleted, one above added",
       "<down><down><down><down>",
       {erase(item(5)), erase(item(6)), add("ITEM 01A")},
       {item(1), "ITEM 01A", item(2), item(3), item(4), item(7), item(8), item(9), item(10),
        item(11)},
       6,
       "24"},
      {"the first row deleted", "", {erase(item(1))}, items(2, 11), 1, "24"},
      {"the last record deleted under the bar",
       "<c-pgdn>",
       {erase(item(25))},
       items(15, 24),
       10,
       "24"},
      {"moved off the page",
       "<down><down><down><down>",
       {change(item(5), Field::PRODUCT, "ITEM 20A")},
       {item(17), item(18), item(19), item(20), "ITEM 20A", item(21), item(22), item(23), item(24),
        item(25)},
       5},
      {"an add before the first row of the first page",
       "<down><down><down><down>",
       {add("ITEM 00")},
       {"ITEM 00", item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9)},
       6,
       "26"},
      {"the same on the first page reached again",
       "<pgdn><pgdn><pgup><pgup>",
       {add("ITEM 00")},
       {"ITEM 00", item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9)},
       2,
       "26"},
      {"an add before the first row of a later page",
       "<pgdn>",
       {add("ITEM 01A")},
       items(11, 20),
       1,
       "26"},
      {"the same after scrolling down a row",
       repeat("<down>", 10) + repeat("<up>", 9),
       {add("ITEM 00")},
       items(2, 11),
       1,
       "26"},
      {"the first page read again after the notes page",
       "<c-n>",
       {add("ITEM 00")},
       {"ITEM 00", item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9)},
       2,
       "26"},
      {"moved to the front",
       "<down><down><down><down>",
       {change(item(5), Field::PRODUCT, "ITEM 00")},
       {"ITEM 00", item(1), item(2), item(3), item(4), item(6), item(7), item(8), item(9),
        item(10)},
       1},
      {"pushed off the page",
       repeat("<down>", 9),
       {add("ITEM 01A")},
       {"ITEM 01A", item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9),
        item(10)},
       10,
       "26"},
  };
  for (const Case& c : cases) {
    Harness h(numbered(25));
    Shared sh(h);
    s = {};
    // Each piece of news at a wait of its own, all before the next key.
    const std::size_t keys = keys::parse_script(c.keys).size();
    for (const Elsewhere& e : c.news) {
      sh.file->news.push_back(e);
      h.keyboard.wake_after(keys);
    }
    h.run([&](Context&) { run_browse(sh.ctx, PRODUCT_VIEW); }, c.keys + "<pause>");
    EXPECT_TRUE(sh.file->news.empty()) << c.what;
    EXPECT_EQ(shown(h, PRODUCT_VIEW), c.page) << c.what;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.what;
    EXPECT_EQ(rtrim(h.text(3, 11, 7)), std::string(7 - c.count.size(), ' ') + c.count) << c.what;
    EXPECT_TRUE(s.form.empty()) << c.what;
  }
}

// News leaves the rest of the browse as it was: the locator's text goes on growing, and Ins
// after Enter and Esc still offers the record the form was left on.
TEST_F(Handoff, NewsKeepsTheLocatorAndTheBuffer) {
  {
    Harness h(numbered(25));
    Shared sh(h);
    sh.file->news.push_back(change(item(3), Field::CLASS, "Z"));
    h.keyboard.wake_after(6);
    s = {};
    h.run([&](Context&) { run_browse(sh.ctx, PRODUCT_VIEW); }, "item 0<pause>5");
    EXPECT_TRUE(sh.file->news.empty());
    EXPECT_EQ(rtrim(h.text(3, 33, 25)), "item 05");
    EXPECT_EQ(shown(h, PRODUCT_VIEW), items(5, 14));
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 1);
  }
  Harness h(numbered(25));
  Shared sh(h);
  sh.file->news.push_back(erase(item(1)));
  h.keyboard.wake_after(2);
  s = {};
  h.run([&](Context&) { run_browse(sh.ctx, PRODUCT_VIEW); }, "<down><ret><ins>");
  EXPECT_TRUE(sh.file->news.empty());
  ASSERT_EQ(s.form.size(), 2u);
  EXPECT_EQ(text(s.form[1].buffer, Field::VENDOR), text(s.form[0].buffer, Field::VENDOR));
  EXPECT_TRUE(is_blank(data::field_text(s.form[1].buffer, Field::PRODUCT)));
}

// A change or delete refused because another program changed or deleted the record meanwhile:
// the page shows the record as the file holds it, the bar on it, or, deleted, on the next.
TEST_F(Handoff, ARefusedChangeShowsWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string keys;
    Elsewhere meanwhile;
    std::vector<std::string> page;
    int bar;
  } cases[] = {
      {"change, changed meanwhile",
       "<down><ret>",
       change(item(2), Field::PRODUCT, "ITEM 02 NEW"),
       {item(1), "ITEM 02 NEW", item(3), item(4), item(5), item(6), item(7), item(8), item(9),
        item(10)},
       2},
      {"change, moved meanwhile",
       "<down><ret>",
       change(item(2), Field::PRODUCT, "ITEM 20A"),
       {item(17), item(18), item(19), item(20), "ITEM 20A", item(21), item(22), item(23), item(24),
        item(25)},
       5},
      {"change, deleted meanwhile",
       "<down><ret>",
       erase(item(2)),
       {item(1), item(3), item(4), item(5), item(6), item(7), item(8), item(9), item(10), item(11)},
       2},
      {"delete, changed meanwhile",
       "<down><down><del>",
       change(item(3), Field::PRODUCT, "ITEM 03 NEW"),
       {item(1), item(2), "ITEM 03 NEW", item(4), item(5), item(6), item(7), item(8), item(9),
        item(10)},
       3},
  };
  for (const Case& c : cases) {
    Harness h(numbered(25));
    Shared sh(h);
    sh.file->meanwhile = c.meanwhile;
    s = {};
    s.answers.push_back({set(Field::PRODUCT, "ZZZ TYPED"), true, true});
    h.run([&](Context&) { run_browse(sh.ctx, PRODUCT_VIEW); }, c.keys);
    ASSERT_EQ(s.form.size(), 1u) << c.what;
    EXPECT_FALSE(sh.file->meanwhile) << c.what;
    EXPECT_EQ(shown(h, PRODUCT_VIEW), c.page) << c.what;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.what;
  }
}

}  // namespace
}  // namespace pm::browse::test

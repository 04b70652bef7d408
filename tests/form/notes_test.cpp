// The notes page: its screen, read-only use, writing from the form, and what the form does
// after the notes page has carried out its request.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "data/shared.h"
#include "form/form.h"
#include "screen/stop.h"
#include "support.h"

namespace pm::test {
namespace {

using data::ACTION_ADD;
using data::ACTION_CHANGE;
using data::ACTION_DELETE;
using form::NOTES_PAGE;
using form::UPDATEKOBALT;

std::string padded(std::string s) {
  s.resize(data::MEMO_SIZE, ' ');
  return s;
}

const Seed kPen{rec({"PRODUCT=PEN", "VENDOR=ACME PROMO", "CLASS=A1"}), "Old notes"};

TEST(NotesScreen, Layout) {
  Harness h(std::vector<Seed>{kPen});
  request(h, 0);
  h.shared.MESSAGE = "Record can be Changed";
  EXPECT_FALSE(h.run(NOTES_PAGE, ""));  // waits in the text box
  struct Cells {
    int row, col;
    std::string text;
    std::uint8_t attr;
  };
  const Cells kCells[] = {
      {1, 1, std::string(80, '\xDB'), 0x4F},
      {25, 1, std::string(80, '\xDB'), 0x4F},
      {2, 1, "\xDB", 0x4F},
      {2, 80, "\xDB", 0x4F},
      {24, 1, "\xDB", 0x4F},
      {24, 80, "\xDB", 0x4F},
      {2, 2, " ", 0x1E},
      {2, 24, "PROMAVEN DATABASE NOTES FOR VENDORS", 0x1A},
      {3, 26, "     Record can be Changed    ", 0x1E},
      {4, 20, "VENDOR NAME:", 0x1E},
      {4, 33, "ACME PROMO" + std::string(20, ' '), 0x1E},
      {5, 3, "Old notes" + std::string(67, ' '), 0x71},  // the cursor is in the text box
      {6, 3, std::string(76, ' '), 0x71},
      {5, 2, " ", 0x1E},
      {5, 79, " ", 0x1E},
  };
  for (const auto& c : kCells) expect_cells(h, c.row, c.col, c.text, c.attr);
}

TEST(NotesScreen, LeftTheTextBoxIsShownInBrightWhite) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_DELETE);
  EXPECT_FALSE(h.run(NOTES_PAGE, ""));  // waits on the confirmation
  expect_cells(h, 5, 3, "Old notes", 0x1F);
  expect_cells(h, 24, 3, std::string(76, ' '), 0x1F);
  expect_cells(h, 3, 26, "     Press Enter to Delete    ", 0x1E);
}

TEST(NotesScreen, F1InTheTextBoxShowsTheNotesTopic) {
  Harness h(std::vector<Seed>{kPen});
  {
    std::ofstream out(h.dir.file("MOK.HLP"));
    out << "[UPDATE]\nHelp topic UPDATE\n[NOTES]\nHelp topic NOTES\n";
  }
  h.scr.set_help_file(h.dir.file("MOK.HLP"));
  request(h, 0);
  EXPECT_FALSE(h.run(NOTES_PAGE, "<f1>"));
  EXPECT_TRUE(shows(h, "Help topic NOTES")) << h.dump();
}

TEST(NotesReadOnly, EditsAreNotStored) {
  for (const char* keys : {"new text<c-ret>", "new text<c-esc>", "<c-pgdn><ret>"}) {
    SCOPED_TRACE(keys);
    Harness h(std::vector<Seed>{kPen});
    request(h, 0);
    EXPECT_TRUE(h.run(NOTES_PAGE, keys));
    EXPECT_EQ(h.shared.ACTION, 0);
    EXPECT_EQ(h.mok.RECORDS(), 1u);
    EXPECT_EQ(memo_at(h, 1), padded("Old notes"));
  }
}

TEST(NotesReadOnly, AnEarlierFailedOperationIsNotReportedAsAWriteError) {
  Harness h(std::vector<Seed>{kPen});
  request(h, 0);
  h.mok.GET(99);  // fails: ERROR is "RECORD NOT FOUND", the buffer keeps the record
  ASSERT_FALSE(is_blank(h.mok.ERROR()));
  EXPECT_TRUE(h.run(NOTES_PAGE, "<c-ret>"));  // no stop waiting for a key
  EXPECT_EQ(h.shared.ACTION, 0);
}

TEST(NotesPage, EscInTheUnchangedTextBoxKeepsTheRequest) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_CHANGE);
  EXPECT_TRUE(h.run(NOTES_PAGE, "<esc>"));
  EXPECT_EQ(h.shared.ACTION, ACTION_CHANGE);
  // Esc after a change undoes it and goes on editing; the second Esc leaves.
  EXPECT_TRUE(h.run(NOTES_PAGE, "xyz<esc><esc>"));
  EXPECT_EQ(h.shared.ACTION, ACTION_CHANGE);
  EXPECT_EQ(memo_at(h, 1), padded("Old notes"));
}

TEST(NotesPage, FailedDeleteStopsAndReturnsDone) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_DELETE);
  h.mok.GET(0);
  EXPECT_FALSE(h.run(NOTES_PAGE, "<ret>"));
  EXPECT_TRUE(shows(h, "Error: RECORD NOT AVAILABLE Deleting from MOK")) << h.dump();
  h.shared.ACTION = ACTION_DELETE;
  EXPECT_TRUE(h.run(NOTES_PAGE, "<ret><ret>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  EXPECT_EQ(h.mok.RECORDS(), 1u);
}

TEST(NotesPage, FullMemoScrollsAndIsWrittenBackWhole) {
  const std::string memo = full_memo();
  ASSERT_EQ(memo.size(), data::MEMO_SIZE);
  Harness h(std::vector<Seed>{{rec({"PRODUCT=PEN"}), memo}});
  request(h, ACTION_CHANGE);
  auto line = [&](int n) { return memo.substr((n - 1) * 76, 76); };

  EXPECT_FALSE(h.run(NOTES_PAGE, "<pgdn>"));
  EXPECT_TRUE(shows(h, line(21)) || shows(h, line(40))) << h.dump();
  EXPECT_FALSE(h.run(NOTES_PAGE, "<c-pgdn>"));
  EXPECT_EQ(h.text(24, 3, 76), line(67));  // the window ends on the last line
  EXPECT_EQ(h.text(5, 3, 76), line(48));

  // Delete the first character of the last line, then save.
  EXPECT_TRUE(h.run(NOTES_PAGE, "<c-pgdn><home><del><c-ret>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  std::string want = memo;
  want.erase(66 * 76, 1);
  want.insert(67 * 76 - 1, " ");
  EXPECT_EQ(memo_at(h, 1), want);
}

TEST(NotesFromForm, ChangeModeSavesTheNotesAndTheFieldsSoFar) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_CHANGE);
  EXPECT_FALSE(h.run(UPDATEKOBALT, "<home><del><del><del>mug<ret>b7<c-n>New notes: <c-ret>"));
  // Back on the form, still in change mode, with the cursor in CLASS.
  expect_cells(h, 3, 26, "     Record can be Changed    ", 0x1F);
  EXPECT_EQ(h.attr(5, 47), 0x71);
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(stored(all[0].second, "PRODUCT"), "MUG");
  EXPECT_EQ(stored(all[0].second, "CLASS"), "B7");
  EXPECT_EQ(memo_at(h, 1), padded("New notes: Old notes"));
}

TEST(NotesFromForm, LeftWithEscTheFormKeepsItsRequest) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_CHANGE);
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<c-n><esc><c-esc>"));
  EXPECT_EQ(h.shared.ACTION, ACTION_CHANGE);
  EXPECT_EQ(memo_at(h, 1), padded("Old notes"));
}

// The notes page has carried out the form's request: however the form is left afterwards, the
// request is carried out once and the caller learns that the file changed.
TEST(NotesFromForm, AddCarriedOutOnTheNotesPageAddsExactlyOneRecord) {
  struct Case {
    const char* name;
    const char* after;  // keys on the form after the notes page
    const char* product;
    const char* memo;
  };
  const Case kCases[] = {
      {"Ctrl-Esc", "<c-esc>", "PEN", "Some notes"},
      {"Esc back to the first field", "<esc>", "PEN", "Some notes"},
      {"Ctrl-Enter", "<c-ret>", "PEN", "Some notes"},
      {"edited, then Ctrl-Enter", "<home>cap<c-ret>", "CAP", "Some notes"},
      {"edited, then Ctrl-Esc", "<home>cap<c-esc>", "PEN", "Some notes"},
      {"the notes page once more", "<c-n>More <c-ret><c-esc>", "PEN", "More Some notes"},
      {"Enter through to the end",
       "<ret><ret><ret><ret><ret><ret><ret><ret><ret><ret><ret><ret>"
       "<ret><ret><ret><ret><ret><ret><ret><ret><ret>",
       "PEN", "Some notes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.mok.CLEAR();
    h.shared.ACTION = ACTION_ADD;
    EXPECT_TRUE(h.run(UPDATEKOBALT, std::string("pen<c-n>Some notes<c-ret>") + c.after));
    EXPECT_EQ(h.shared.ACTION, 0);
    // The buffer and the current record are the record as stored, for the browse to find.
    const std::uint32_t current = h.mok.POINTER();
    const std::string in_buffer = stored(h.mok.rec, "PRODUCT");
    const auto all = h.all_records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(stored(all[0].second, "PRODUCT"), c.product);
    EXPECT_EQ(in_buffer, c.product);
    EXPECT_EQ(current, all[0].first);
    EXPECT_EQ(memo_at(h, all[0].first), padded(c.memo));
  }
}

TEST(NotesFromForm, AfterAnAddOnTheNotesPageTheFormIsAChange) {
  Harness h;
  h.mok.CLEAR();
  h.shared.ACTION = ACTION_ADD;
  EXPECT_FALSE(h.run(UPDATEKOBALT, "pen<c-n><c-ret>"));
  expect_cells(h, 3, 26, "     Record can be Changed    ", 0x1F);
}

TEST(NotesFromForm, ChangeCarriedOutOnTheNotesPageIsReportedOnAbandon) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_CHANGE);
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<c-n>More. <c-ret><home>zzz<c-esc>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(stored(all[0].second, "PRODUCT"), "PEN");
  EXPECT_EQ(stored(h.mok.rec, "PRODUCT"), "PEN");  // the abandoned edit is gone
  EXPECT_EQ(memo_at(h, 1), padded("More. Old notes"));
}

TEST(NotesFromForm, DeleteCarriedOutOnTheNotesPageEndsTheForm) {
  Harness h(std::vector<Seed>{kPen, {rec({"PRODUCT=CAP"}), ""}});
  request(h, ACTION_DELETE);
  // Ctrl-N on the confirmation, Enter on the notes page's confirmation: one delete, no stop.
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<c-n><ret>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  ASSERT_EQ(h.mok.RECORDS(), 1u);
  EXPECT_EQ(stored(h.all_records()[0].second, "PRODUCT"), "CAP");
}

TEST(NotesFromForm, DeleteRefusedOnTheNotesPageKeepsTheConfirmation) {
  Harness h(std::vector<Seed>{kPen});
  request(h, ACTION_DELETE);
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<c-n>x<esc><ret>"));
  EXPECT_EQ(h.beeps(), 1);
  EXPECT_EQ(h.shared.ACTION, 0);
  EXPECT_EQ(h.mok.RECORDS(), 0u);
}

}  // namespace
}  // namespace pm::test

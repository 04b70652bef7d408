// The selection prompts: their windows cell by cell, where they open, and how SELECTION and
// ACTION come out of every way of leaving them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "labels/labels.h"
#include "menu_standin.h"
#include "support/harness.h"

namespace pm::test {
namespace {

using labels::WHICH_CLASS;
using labels::WHICH_PRODUC;

// The stand-in menu with G opening WHICH_CLASS and H opening WHICH_PRODUC.
void prompt_menu(Context& ctx) {
  label_menu_with(ctx, nullptr, WHICH_CLASS, WHICH_PRODUC);
}

std::string padded(std::string s, std::size_t n = 30) {
  s.resize(n, ' ');
  return s;
}

struct Look {
  const char* name;
  const char* keys;  // chooses the prompt on the stand-in
  int top;           // the window's top row: next to the item, above it when it does not fit below
  int frame;         // colour of the box lines
  int title_col, title_from, title_to;  // title text and its paint band (window columns)
  const char* title;
  int ask_col;
  const char* ask;
  int label_col, label_from, label_to;
  const char* label;
  int entry_col;
  int note2_col;
  const char* note2;
};

const Look kLooks[] = {
    {"class", "G<ret>", 3, 0x6E, 6, 6, 46, "FOR WHICH CLASS DO I PRINT MAILING LABELS", 8,
     "ENTER THE ONE CLASS YOU WANT TO PRINT", 7, 7, 13, "CLASS =", 15, 2,
     "only those records that meet the CLASS input."},
    {"product", "H<ret>", 4, 0x6F, 5, 3, 49, "FOR WHICH PRODUCT DO I PRINT MAILING LABELS", 7,
     "ENTER THE ONE PRODUCT YOU WANT TO PRINT", 6, 2, 15, "PRODUCT =", 16, 3,
     "only those records that meet the PRODUCT input."},
};

TEST(Prompts, DrawTheirWindowsNextToTheChosenItem) {
  for (const Look& k : kLooks) {
    SCOPED_TRACE(k.name);
    Harness h;
    h.shared.SELECTION = "PENS";
    EXPECT_FALSE(h.run(prompt_menu, k.keys));  // the script ends in the entry field
    // Window cell (r, c); the window's left column is right of the item's three cells.
    const int left = kItemCol + 3;
    auto ch = [&](int r, int c) { return h.display.at(k.top + r - 1, left + c - 1).ch; };
    auto at = [&](int r, int c) { return h.attr(k.top + r - 1, left + c - 1); };
    auto txt = [&](int r, int c, std::size_t n) {
      return h.text(k.top + r - 1, left + c - 1, static_cast<int>(n));
    };

    // The frame: corners, lines and the separator above the two note lines.
    const std::string corners[] = {"\xDA\xBF", "\xC3\xB4", "\xC0\xD9"};
    const int rule_rows[] = {1, 9, 12};
    for (int i = 0; i < 3; ++i) {
      const int r = rule_rows[i];
      EXPECT_EQ(ch(r, 1), static_cast<std::uint8_t>(corners[i][0])) << "row " << r;
      EXPECT_EQ(ch(r, 50), static_cast<std::uint8_t>(corners[i][1])) << "row " << r;
      EXPECT_EQ(txt(r, 2, 48), std::string(48, '\xC4')) << "row " << r;
    }
    for (int r : {2, 3, 4, 5, 6, 7, 8, 10, 11}) {
      EXPECT_EQ(ch(r, 1), 0xB3) << "row " << r;
      EXPECT_EQ(ch(r, 50), 0xB3) << "row " << r;
    }
    for (int r = 1; r <= 12; ++r) {
      EXPECT_EQ(at(r, 1), k.frame) << "row " << r;
      EXPECT_EQ(at(r, 50), k.frame) << "row " << r;
    }

    // The texts in the colours of their paint bands; the rest is bright white on brown.
    EXPECT_EQ(txt(2, k.title_col, std::string(k.title).size()), k.title);
    for (int c = 2; c <= 49; ++c) {
      const bool band = c >= k.title_from && c <= k.title_to;
      EXPECT_EQ(at(2, c), band ? 0x69 : 0x6F) << "row 2 col " << c;
    }
    EXPECT_EQ(txt(4, k.ask_col, std::string(k.ask).size()), k.ask);
    EXPECT_EQ(at(4, k.ask_col), 0x6F);
    EXPECT_EQ(txt(5, 5, 42), "MAILING LABELS FOR IN THE FOLLOWING FIELD.");
    EXPECT_EQ(at(5, 5), 0x6F);
    EXPECT_EQ(txt(7, k.label_col, std::string(k.label).size()), k.label);
    for (int c = 2; c < k.entry_col; ++c) {
      const bool band = c >= k.label_from && c <= k.label_to;
      EXPECT_EQ(at(7, c), band ? 0x6A : 0x6F) << "row 7 col " << c;
    }
    EXPECT_EQ(txt(10, 3, 46), "This will limit the mailing labels to printing");
    EXPECT_EQ(txt(11, k.note2_col, std::string(k.note2).size()), k.note2);
    for (int r : {10, 11}) {
      for (int c = 2; c <= 49; ++c) EXPECT_EQ(at(r, c), 0x6A) << "row " << r << " col " << c;
    }
    for (int r : {3, 6, 8}) EXPECT_EQ(at(r, 2), 0x6F) << "row " << r;

    // The entry field, being edited: SELECTION in yellow on red, 30 cells.
    EXPECT_EQ(txt(7, k.entry_col, 30), padded("PENS"));
    for (int c = k.entry_col; c < k.entry_col + 30; ++c) EXPECT_EQ(at(7, c), 0x4E) << c;
    EXPECT_EQ(at(7, k.entry_col + 30), 0x6F);
  }
}

TEST(Prompts, LeavingPutsTheMenuBackAsItWas) {
  Harness before;
  EXPECT_FALSE(before.run(prompt_menu, "G"));  // the highlight on G, as after the prompt
  Harness h;
  EXPECT_FALSE(h.run(prompt_menu, "G<ret>abc<ret>"));
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(h.text(r), before.text(r)) << "row " << r;
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(h.attr(r, c), before.attr(r, c)) << r << "," << c;
  }
}

struct Leave {
  const char* name;
  const char* before;  // SELECTION when the prompt opens
  const char* keys;    // typed in the prompt
  const char* after;   // SELECTION afterwards
  bool completed;      // ACTION set to 0
};

const Leave kLeaves[] = {
    {"Enter untouched keeps the previous text", "OLD", "<ret>", "OLD", true},
    {"Enter untouched at first use", "", "<ret>", "", true},
    {"typed text, Enter", "", "Pens<ret>", "Pens", true},
    {"Down completes like Enter", "", "Pens<down>", "Pens", true},
    {"Ctrl-Enter completes like Enter", "", "Pens<c-ret>", "Pens", true},
    {"leading blanks removed, case kept", "", "  pens 2<ret>", "pens 2", true},
    {"Ctrl-Esc keeps the typed text", "", "Pens<c-esc>", "Pens", false},
    {"Esc restores the changed text, a second Esc leaves", "OLD", "X<esc><esc>", "OLD", false},
    {"Esc in the untouched field leaves", "OLD", "<esc>", "OLD", false},
};

TEST(Prompts, SelectionAndActionForEveryWayOut) {
  for (const char* choose : {"G<ret>", "H<ret>"}) {
    for (const Leave& l : kLeaves) {
      SCOPED_TRACE(std::string(choose) + " " + l.name);
      Harness h;
      h.shared.SELECTION = l.before;
      h.shared.ACTION = data::ACTION_CHANGE;
      // The prompt returns to the menu, which then leaves on Esc.
      EXPECT_TRUE(h.run(prompt_menu, std::string(choose) + l.keys + "<esc>"));
      EXPECT_EQ(h.shared.SELECTION.view(), padded(l.after));
      EXPECT_EQ(h.shared.ACTION, l.completed ? data::ACTION_DONE : data::ACTION_CHANGE);
    }
  }
}

TEST(Prompts, EscRestoresTheTextAndStaysThenLeaves) {
  Harness h;
  h.shared.SELECTION = "OLD";
  EXPECT_FALSE(h.run(prompt_menu, "G<ret>XY<esc>"));
  // Still in the prompt, the field showing the text it started with.
  EXPECT_EQ(h.text(3 + 6, kItemCol + 3 + 14, 30), padded("OLD"));
  EXPECT_EQ(h.attr(3 + 6, kItemCol + 3 + 14), 0x4E);
  EXPECT_EQ(h.shared.SELECTION.view(), padded("OLD"));
  // A second Esc leaves: the menu waits again, the window gone, SELECTION as it was.
  Harness g;
  g.shared.SELECTION = "OLD";
  EXPECT_FALSE(g.run(prompt_menu, "G<ret>XY<esc><esc>"));
  EXPECT_EQ(g.display.at(3, kItemCol + 3).ch, ' ');
  EXPECT_EQ(g.attr(3 + 6, kItemCol + 3 + 14), 0x1F);
  EXPECT_EQ(g.shared.SELECTION.view(), padded("OLD"));
}

TEST(Prompts, EitherPromptOpensWithTheTextTypedLast) {
  Harness h;
  EXPECT_FALSE(h.run(prompt_menu, "G<ret>pens<ret>H<ret>"));
  // WHICH_PRODUC opened below H: top row 4, entry field at window column 16.
  EXPECT_EQ(h.text(4 + 6, kItemCol + 3 + 15, 30), padded("pens"));
  Harness g;
  EXPECT_FALSE(g.run(prompt_menu, "H<ret>MUG<ret>G<ret>"));
  EXPECT_EQ(g.text(3 + 6, kItemCol + 3 + 14, 30), padded("MUG"));
}

TEST(Prompts, HelpInTheEntryFieldIsTheInputTopic) {
  for (const char* choose : {"G<ret>", "H<ret>"}) {
    SCOPED_TRACE(choose);
    Harness h;
    {
      std::ofstream f(h.dir.file("MOK.HLP"));
      f << "[WHICH_CL]\nclass window topic\n[WHICH_PR]\nproduct window topic\n"
           "[INPUT]\ntopic of the selection field\n";
    }
    h.scr.set_help_file(h.dir.file("MOK.HLP"));
    EXPECT_FALSE(h.run(prompt_menu, std::string(choose) + "<f1>"));
    EXPECT_NE(h.dump().find("topic of the selection field"), std::string::npos) << h.dump();
  }
}

}  // namespace
}  // namespace pm::test

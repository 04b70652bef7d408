// The browse views driven by key scripts: their screens, paging, the locator, the cost of each
// key press, and the line view's look-alike rows. The hand-offs to the form are in
// handoff_test.cpp.
#include "browse/browse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "browse/engine.h"
#include "browse/views.h"
#include "fixture.h"
#include "platform/cp437.h"

namespace pm::browse::test {
namespace {

using data::Field;
using Proc = std::function<void(Context&)>;

struct ViewCase {
  const char* name;
  Proc proc;
  const View* view;
};
const ViewCase kViews[] = {
    {"product", SHO_PRODUCT, &PRODUCT_VIEW},
    {"class", SHO_CLASS, &CLASS_VIEW},
    {"vendor", SHO_VENDOR, &VENDOR_VIEW},
    {"line", SHO_LINE, &LINE_VIEW},
};

std::string cp(std::string_view utf8) {
  auto s = cp437::from_utf8(utf8);
  if (!s) throw std::invalid_argument("no code page 437 form: " + std::string(utf8));
  return *s;
}

// Each view keeps what its page operations need: the locator is the key's first component,
// every key component is in the page entry, and every column shows an entry field at its
// record width.
TEST(BrowseViews, DescriptionsHoldTogether) {
  for (const ViewCase& c : kViews) {
    const View& v = *c.view;
    const data::KeyInfo& key = data::info(v.key);
    EXPECT_EQ(v.locator, key.parts[0]) << c.name;
    EXPECT_EQ(v.locator_width, data::info(v.locator).width) << c.name;
    EXPECT_EQ(v.screen.items[ITEM_LOCATE].length, v.locator_width) << c.name;
    const auto entry = std::span(v.entry).first(v.entry_count);
    auto holds = [&](Field f) { return std::find(entry.begin(), entry.end(), f) != entry.end(); };
    for (std::size_t p = 0; p < key.part_count; ++p) EXPECT_TRUE(holds(key.parts[p])) << c.name;
    for (const Column& col : v.columns) {
      EXPECT_TRUE(holds(col.field)) << c.name;
      EXPECT_EQ(col.width, data::info(col.field).width) << c.name;
    }
  }
}

// ---- screens --------------------------------------------------------------------------------

TEST(BrowseScreen, ProductViewAsLaidOut) {
  Harness h(numbered(3));
  h.run(SHO_PRODUCT, "");
  const std::pair<int, const char*> rows[] = {
      {1, "┌──────────────────────────────────────────────────────────────────────────────┐"},
      {2, "│                         PROMAVEN DATABASE BY PRODUCT                         │"},
      {3, "│ RECORDS:      3      LOCATE :                                                │"},
      {4, "│         PRODUCT           CLASS            VENDOR               TOLL FREE #  │"},
      {5, "├──────────────────────────────────────────────────────────────────────────────┤"},
      {6, "│ ITEM 01                   C01   VENDOR 01                      (800) 555-0001│"},
      {9, "│                                                                              │"},
      {15, "│                                                                              │"},
      {16, "├──────────────────────────────────────────────────────────────────────────────┤"},
      {17, "│   INS to ADD record        ↓ for NEXT record          ENTER to EDIT record   │"},
      {18, "│   DEL to DELETE record     ↑ for PREVIOUS record      ESC to EXIT to MENU    │"},
      {19, "│         CTRL + N to look at the NOTES PAGE of the highlighted record         │"},
      {20, "│                        CLASS is a user defined rating                        │"},
      {21, "│                                                                              │"},
      {22, "│    To enter MULTIPLE PRODUCTS for a vendor, highlight the vendor and then    │"},
      {23, "│      press the ENTER key, then the ESCAPE key, and then the INSERT key.      │"},
      {24, "│      This will fill in all fields but the PRODUCT field from this view.      │"},
      {25, "└──────────────────────────────────────────────────────────────────────────────┘"},
  };
  for (const auto& [row, text] : rows) EXPECT_EQ(h.text(row), cp(text)) << "row " << row;
}

// A text at a position, and the colour of every one of its cells.
struct Spot {
  int row, col;
  const char* text;
  std::uint8_t attr;
};

void expect_spots(const Harness& h, const std::vector<Spot>& spots, const char* view) {
  for (const Spot& s : spots) {
    const std::string want = cp(s.text);
    EXPECT_EQ(h.text(s.row, s.col, static_cast<int>(want.size())), want)
        << view << " " << s.row << "," << s.col;
    for (int c = s.col; c < s.col + static_cast<int>(want.size()); ++c)
      EXPECT_EQ(h.attr(s.row, c), s.attr) << view << " colour at " << s.row << "," << c;
  }
}

// Texts and colours common to the four screens, then what differs between them.
TEST(BrowseScreen, TextsAndColoursOfEveryView) {
  const std::vector<Spot> common = {
      {1, 1, "┌─", 0x4F},
      {1, 79, "─┐", 0x4F},
      {10, 1, "│", 0x4F},
      {10, 80, "│", 0x4F},
      {16, 1, "├", 0x4F},
      {25, 80, "┘", 0x4F},
      {2, 2, " ", 0x1A},
      {2, 79, " ", 0x1A},  // the title band
      {3, 3, "RECORDS:", 0x1F},
      {3, 11, "     12", 0x1F},  // the whole file, not one page
      {17, 5, "INS", 0x1B},
      {17, 9, "to", 0x1F},
      {17, 12, "ADD", 0x1C},
      {17, 16, "record", 0x1F},
      {17, 30, "↓", 0x1B},
      {17, 36, "NEXT", 0x1C},
      {17, 57, "ENTER", 0x1B},
      {17, 66, "EDIT", 0x1C},
      {18, 5, "DEL", 0x1B},
      {18, 12, "DELETE", 0x1C},
      {18, 30, "↑", 0x1B},
      {18, 36, "PREVIOUS", 0x1C},
      {18, 57, "ESC", 0x1B},
      {18, 61, "to", 0x1F},
      {18, 64, "EXIT", 0x1C},
      {22, 6, "To enter", 0x1D},
      {22, 15, "MULTIPLE PRODUCTS", 0x1E},
      {22, 32, " ", 0x1E},
      {22, 39, "vendor", 0x1F},
      {22, 47, "highlight", 0x1B},
      {22, 61, "vendor", 0x1F},
      {23, 18, "ENTER", 0x1B},
      {23, 38, "ESCAPE", 0x1B},
      {23, 63, "INSERT", 0x1B},
      {23, 24, "key, then the", 0x1D},
  };
  const std::vector<Spot> differ[] = {
      {
          // product
          {2, 27, "PROMAVEN DATABASE BY PRODUCT", 0x1A},
          {3, 24, "LOCATE :", 0x1E},
          {4, 11, "PRODUCT", 0x1E},
          {4, 29, "CLASS", 0x1E},
          {4, 46, "VENDOR", 0x1E},
          {4, 67, "TOLL FREE #", 0x1E},
          {4, 10, " ", 0x1F},
          {4, 78, " ", 0x1E},
          {18, 69, "to MENU", 0x1F},
          {19, 11, "CTRL + N", 0x1B},
          {19, 20, "to look at the", 0x1F},
          {19, 35, "NOTES PAGE", 0x1C},
          {19, 46, "of the highlighted record ", 0x1F},
          {20, 26, "CLASS is a user defined rating ", 0x1F},
          {22, 5, " ", 0x1F},
          {22, 68, "and then", 0x1D},
          {22, 79, " ", 0x1F},
          {23, 70, "key.", 0x1D},
          {24, 8, "This will fill in all fields but the", 0x1D},
          {24, 45, "PRODUCT", 0x1F},
          {24, 53, "field from this view.", 0x1D},
      },
      {
          // class
          {2, 28, "PROMAVEN DATABASE BY CLASS", 0x1A},
          {3, 34, "LOCATE :", 0x1E},
          {4, 2, "CLASS", 0x1E},
          {4, 17, "PRODUCT", 0x1E},
          {4, 45, "VENDOR", 0x1E},
          {4, 67, "TOLL FREE #", 0x1E},
          {4, 79, " ", 0x1E},
          {18, 69, "to menu", 0x1F},
          {19, 11, "CTRL + N", 0x1B},
          {19, 35, "NOTES PAGE", 0x1C},
          {19, 46, "of the highlighted record.", 0x1F},
          {20, 26, "CLASS is a user defined rating.", 0x1F},
          {22, 2, " ", 0x1D},
          {22, 68, "and then", 0x1D},
          {22, 79, " ", 0x1D},
          {23, 70, "KEY.", 0x1D},
          {24, 9, "This will fill in all fields but the", 0x1D},
          {24, 46, "CLASS", 0x1F},
          {24, 52, "field from this view.", 0x1D},
      },
      {
          // vendor
          {2, 27, "PROMAVEN DATABASE BY VENDOR", 0x1A},
          {3, 22, "LOCATE :", 0x1E},
          {4, 14, "VENDOR", 0x1E},
          {4, 42, "PRODUCT", 0x1E},
          {4, 59, "CLASS", 0x1E},
          {4, 67, "TOLL FREE #", 0x1E},
          {18, 69, "to menu", 0x1F},
          {19, 11, "  ", 0x1F},
          {19, 13, "CTRL + N", 0x1B},
          {19, 22, "to look at", 0x1F},
          {19, 33, "NOTES PAGE", 0x1C},
          {19, 44, "of the highlighted record.", 0x1F},
          {20, 26, "CLASS is a user defined rating.", 0x1F},
          {22, 61, "vendor", 0x1F},
          {22, 67, ", and then", 0x1D},
          {23, 70, "key.", 0x1D},
          {24, 9, "This will fill in all fields but the", 0x1D},
          {24, 46, "VENDOR", 0x1F},
          {24, 53, "field from this view.", 0x1D},
      },
      {
          // line
          {2, 28, "PROMAVEN DATABASE BY LINE", 0x1A},
          {3, 24, "LOCATE :", 0x1E},
          {4, 13, "LINE", 0x1E},
          {4, 40, "VENDOR", 0x1E},
          {4, 61, "TOLL FREE #", 0x1E},
          {4, 74, "CLASS", 0x1E},
          {18, 69, "to menu", 0x1F},
          {19, 35, "NOTES PAGE", 0x1C},
          {19, 46, "for the highlighted record ", 0x1F},
          {20, 26, "CLASS is a user defined rating.", 0x1F},
          {22, 68, "and then", 0x1D},
          {23, 70, "key.", 0x1D},
          {24, 10, "This will fill in all fields but the", 0x1D},
          {24, 47, "LINE", 0x1F},
          {24, 52, "field from this view.", 0x1D},
      },
  };
  for (std::size_t v = 0; v < std::size(kViews); ++v) {
    Harness h(numbered(12));
    h.run(kViews[v].proc, "");
    expect_spots(h, common, kViews[v].name);
    expect_spots(h, differ[v], kViews[v].name);
  }
}

// Each view writes its columns where its headings stand, TOLL through the toll-free picture,
// and orders the records by its own key.
TEST(BrowseScreen, ColumnsAndOrderOfEveryView) {
  // Every view orders these four differently; TOLL tells them apart.
  const std::vector<data::RECORD> records = {
      rec({"PRODUCT=MUG", "CLASS=B", "VENDOR=ZETA CO", "LINE=KITCHEN", "TOLL=(800) 555-0001"}),
      rec({"PRODUCT=PEN", "CLASS=C", "VENDOR=ACME", "LINE=WRITING", "TOLL=(800) 555-0002"}),
      rec({"PRODUCT=CAP", "CLASS=A", "VENDOR=MIDWAY", "LINE=APPAREL", "TOLL=(800) 555-0003"}),
      rec({"PRODUCT=BAG", "CLASS=A", "VENDOR=NORTH", "LINE=TRAVEL", "TOLL=(800) 555-0004"}),
  };
  const std::vector<std::string> order[] = {
      {"0004", "0003", "0001", "0002"},  // product BAG CAP MUG PEN
      {"0003", "0004", "0001", "0002"},  // class A/MIDWAY, A/NORTH, B, C
      {"0002", "0003", "0004", "0001"},  // vendor ACME MIDWAY NORTH ZETA CO
      {"0003", "0001", "0004", "0002"},  // line APPAREL KITCHEN TRAVEL WRITING
  };
  for (std::size_t v = 0; v < std::size(kViews); ++v) {
    const View& view = *kViews[v].view;
    Harness h(records);
    h.run(kViews[v].proc, "");
    auto tolls = shown(h, view, Field::TOLL);
    for (std::size_t r = 0; r < 4; ++r) {
      EXPECT_EQ(tolls[r], "(800) 555-" + order[v][r]) << kViews[v].name << " row " << r + 1;
    }
    // The first row in full: every column of the view at its place.
    const data::RECORD& first = records[std::stoul(order[v][0]) - 1];
    for (const Column& c : view.columns) {
      EXPECT_EQ(h.text(TABLE_TOP, c.col, c.width), std::string(data::field_text(first, c.field)))
          << kViews[v].name << " column " << int(c.col);
    }
    EXPECT_EQ(shown(h, view, Field::TOLL)[4], "") << kViews[v].name;
    EXPECT_EQ(h.text(3, 11, 7), "      4") << kViews[v].name;
    EXPECT_EQ(bar_row(h, view), 1) << kViews[v].name;
  }
}

// ---- paging ---------------------------------------------------------------------------------

TEST(BrowsePaging, TwentyFiveRecordWalk) {
  const std::string down10 = repeat("<down>", 10);
  struct Case {
    std::string keys;
    int first, last, bar;
  } cases[] = {
      {"", 1, 10, 1},
      {repeat("<down>", 9), 1, 10, 10},
      {down10, 2, 11, 10},
      {down10 + "<pgdn>", 12, 21, 10},
      {down10 + "<pgdn><pgdn>", 16, 25, 10},  // only four followed
      {down10 + "<pgdn><pgdn><pgdn>", 16, 25, 10},
      {down10 + "<pgdn><pgdn><pgdn><c-pgup>", 1, 10, 1},
      {down10 + "<pgdn><pgdn><pgdn><c-pgup><c-pgdn>", 16, 25, 10},
      {"<c-pgdn><down>", 16, 25, 10},  // Down on the last record
      {"<c-pgdn>" + repeat("<up>", 9), 16, 25, 1},
      {"<c-pgdn>" + repeat("<up>", 10), 15, 24, 1},
      {"<c-pgdn><pgup>", 6, 15, 10},
      {"<c-pgdn><pgup><pgup>", 1, 10, 10},  // only five before
      {"<up><pgup>", 1, 10, 1},             // Up and PgUp on the first page
      {"<down><down><pgdn>", 11, 20, 3},    // the bar keeps its row
  };
  Harness h(numbered(25));
  for (const Case& c : cases) {
    h.run(SHO_PRODUCT, c.keys);
    EXPECT_EQ(shown(h, PRODUCT_VIEW), items(c.first, c.last)) << c.keys;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.keys;
    EXPECT_EQ(h.text(3, 11, 7), "     25") << c.keys;
  }
}

TEST(BrowsePaging, ShortFileBarSkipsBlankRows) {
  struct Case {
    const char* keys;
    int bar;
  } cases[] = {
      {"", 1},
      {"<down><down>", 3},
      {"<down><down><down>", 1},  // past the blank rows to row 10, then back to the first row
      {"<down><down><down><down>", 2},
      {"<pgdn>", 1},
      {"<down><pgup>", 2},
  };
  Harness h(numbered(3));
  for (const Case& c : cases) {
    h.run(SHO_PRODUCT, c.keys);
    EXPECT_EQ(shown(h, PRODUCT_VIEW), items(1, 3)) << c.keys;
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), c.bar) << c.keys;
  }
  // The blank rows are blank across the whole table, in the screen colour.
  for (int r = TABLE_TOP + 3; r < TABLE_TOP + PAGE_ROWS; ++r) {
    EXPECT_EQ(h.text(r, 2, 78), std::string(78, ' '));
    EXPECT_EQ(h.attr(r, 40), 0x1F);
  }
}

// Two records with the same LINE and VENDOR but another PRODUCT look alike in the line view;
// the page still moves over each of them, because its entries keep PRODUCT.
TEST(BrowsePaging, LineViewLookAlikeRows) {
  std::vector<data::RECORD> records;
  for (int i = 12; i >= 1; --i) {
    records.push_back(rec({"PRODUCT=P" + std::to_string(100 + i), "LINE=PENS", "VENDOR=ACME",
                           "CLASS=A", i == 12 ? "TOLL=(800) 555-0012" : "TOLL=(800) 555-0001"}));
  }
  Harness h(records);
  const std::string same = "(800) 555-0001", last = "(800) 555-0012";
  struct Case {
    std::string keys;
    std::string row10;
    int bar;
  } cases[] = {
      {"", same, 1},
      {repeat("<down>", 10), same, 10},            // P02..P11
      {repeat("<down>", 11), last, 10},            // P03..P12
      {repeat("<down>", 12), last, 10},            // the end: nothing moves
      {"<c-pgdn>" + repeat("<up>", 11), same, 1},  // back to P01..P10
      {"<c-pgdn><pgup>", same, 10},
  };
  for (const Case& c : cases) {
    h.run(SHO_LINE, c.keys);
    EXPECT_EQ(shown(h, LINE_VIEW, Field::TOLL)[9], c.row10) << c.keys;
    EXPECT_EQ(shown(h, LINE_VIEW, Field::TOLL)[0], same) << c.keys;
    EXPECT_EQ(bar_row(h, LINE_VIEW), c.bar) << c.keys;
  }
}

// ---- the locator ----------------------------------------------------------------------------

std::vector<data::RECORD> products() {
  std::vector<data::RECORD> out;
  for (const char* p :
       {"BALLOON", "CALENDAR", "CAP", "KEY RING", "MUG", "PAD", "PEN", "PENCIL", "PENNANT", "PIN",
        "RULER", "SHIRT", "TOTE", "UMBRELLA", "VISOR", "WATCH", "WHISTLE", "YO-YO"}) {
    out.push_back(rec({std::string("PRODUCT=") + p, "VENDOR=ACME"}));
  }
  // A second PEN, of a vendor that sorts first.
  out.push_back(rec({"PRODUCT=PEN", "VENDOR=AARDVARK"}));
  return out;
}

struct Counted {
  explicit Counted(std::vector<data::RECORD> records) : h(records), file(h) {}
  // Runs the view on the counting file.
  bool operator()(std::string_view keys, const View& view = PRODUCT_VIEW) {
    file.counts.reset();
    return file.run([&](Context& ctx) { run_browse(ctx, view); }, keys);
  }
  std::string locate_text(const View& view = PRODUCT_VIEW) const {
    const screen::Item& l = view.screen.items[ITEM_LOCATE];
    return h.text(3, l.col, l.length);
  }
  Harness h;
  CountedFile file;
};

std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST(BrowseLocator, TypingFastLocatesOnce) {
  Counted run(products());
  run("pen");
  EXPECT_EQ(run.file.counts.total().key_searches, 1);
  EXPECT_EQ(run.locate_text(), padded("pen", 25));  // as typed, in lower case
  EXPECT_EQ(run.h.display.cursor_row(), 3);
  EXPECT_EQ(run.h.display.cursor_col(), 36);
  EXPECT_TRUE(run.h.display.cursor_visible());
  const auto rows = shown(run.h, PRODUCT_VIEW);
  EXPECT_EQ(rows[0], "PEN");
  EXPECT_EQ(rows[9], "VISOR");
  EXPECT_EQ(rtrim(run.h.text(TABLE_TOP, 35, 30)), "AARDVARK");
  EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 1);

  // A pause between the letters: one locate for each.
  run("p<pause>e<pause>n");
  EXPECT_EQ(run.file.counts.total().key_searches, 3);
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PEN");
}

// A paste goes to the locator, its first line as if typed; nothing in it acts as a key (its
// line break is no Enter, its Esc and DEL no keys). A paste without text there is refused.
TEST(BrowseLocator, PasteGoesToTheLocatorAndIsNeverACommand) {
  Counted run(products());
  run.h.keyboard.paste("umbrella\r\n\x1b\x7f<del>\r\r");
  run("");
  EXPECT_EQ(run.locate_text(), padded("umbrella", 25));
  const auto rows = shown(run.h, PRODUCT_VIEW);
  EXPECT_EQ(rows[static_cast<std::size_t>(bar_row(run.h, PRODUCT_VIEW) - 1)], "UMBRELLA");
  EXPECT_EQ(run.file.counts.total().key_searches, 1);
  EXPECT_EQ(run.file.mok.RECORDS(), 19u);

  const int beeps = run.h.speaker.beeps();
  run.h.keyboard.paste("\r\nPEN");
  run("");
  EXPECT_EQ(run.h.speaker.beeps(), beeps + 1);
  EXPECT_EQ(run.file.mok.RECORDS(), 19u);
}

// The locate finds the first record of the typed text, whatever record the buffer held
// before: here Up on the first row has just read BALLOON of ACME again.
TEST(BrowseLocator, OnlyTheTypedTextCounts) {
  Counted run(products());
  for (const char* keys : {"pen", "<up>pen", "<c-pgdn><down>pen"}) {
    run(keys);
    EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PEN") << keys;
    EXPECT_EQ(rtrim(run.h.text(TABLE_TOP, 35, 30)), "AARDVARK") << keys;
  }
}

TEST(BrowseLocator, BackspaceShortensAndLocatesAgain) {
  Counted run(products());
  run("pen<pause><bs>");
  EXPECT_EQ(run.locate_text(), padded("pe", 25));
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PEN");  // the first product not below PE
  EXPECT_EQ(run.file.counts.total().key_searches, 2);
  EXPECT_EQ(run.h.display.cursor_col(), 35);

  // Two more: the first locates with "p", the second empties the locator and stays.
  run("pen<pause><bs><pause><bs><pause><bs>");
  EXPECT_EQ(run.locate_text(), padded("", 25));
  EXPECT_EQ(run.file.counts.total().key_searches, 3);
  EXPECT_EQ(run.file.counts.ops.rbegin()->first, 5u) << "the last Backspace read nothing";
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PAD");
  EXPECT_EQ(run.h.display.cursor_col(), 33);
}

TEST(BrowseLocator, FullLocatorIgnoresMoreButLocatesAgain) {
  Counted run(products());
  const std::string full = "abcdefghijklmnopqrstuvwxy";  // 25
  run(full + "<pause>z");
  EXPECT_EQ(run.locate_text(), full);
  EXPECT_EQ(run.file.counts.total().key_searches, 2);

  // The class view takes five.
  run("abcdef", CLASS_VIEW);
  EXPECT_EQ(run.locate_text(CLASS_VIEW), "abcde");
  EXPECT_EQ(run.h.display.cursor_col(), 43 + 5);
  // The vendor view takes thirty.
  const std::string thirty = full + "zyxwv";
  run(thirty + "<pause>" + "abc", VENDOR_VIEW);
  EXPECT_EQ(run.locate_text(VENDOR_VIEW), thirty);
  EXPECT_EQ(run.h.display.cursor_col(), 31 + 30);
}

TEST(BrowseLocator, AboveEveryKeyShowsTheLastTen) {
  Counted run(products());
  run("zzz");
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[9], "YO-YO");
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PENNANT");
  EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 10);

  // A locate of a record with fewer than ten after it: the last ten, the bar on it.
  run("pin");
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], "PENNANT");
  EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 2);
}

TEST(BrowseLocator, OtherKeysEmptyIt) {
  Counted run(products());
  run("zzz<pause><down>");  // the bar is on row 10: Down completes it and scrolls nothing
  EXPECT_EQ(run.locate_text(), padded("", 25));
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[9], "YO-YO");
  EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 10);

  // Back to field 2 with Shift-Tab on row 1: the count restarts, so the next character
  // replaces the text.
  run("pe<pause><s-tab>n");
  EXPECT_EQ(run.locate_text(), padded("n", 25));
}

// A key that follows a burst of typing is not lost: only locator keys wait for the typing to
// pause.
TEST(BrowseLocator, KeyBeforeTypingIsActedOn) {
  Counted run(numbered(25));
  run(repeat("<down>", 10) + "x<pause>");
  // Down moved the page before "x" located: "x" is above every product.
  EXPECT_EQ(run.file.counts.ops[10].loads, 2);
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW), items(16, 25));
}

TEST(BrowseLocator, WaysOut) {
  for (const char* keys : {"<esc>", "pen<pause><esc>", "<down><c-esc>", "pen<c-esc>"}) {
    Counted run(products());
    EXPECT_TRUE(run(keys)) << keys;
    EXPECT_FALSE(run.h.scr.has_screen()) << keys;
  }
}

// ---- find anywhere -------------------------------------------------------------------------

// Twenty-five numbered records; ITEM 05 is in MUGTOWN, ITEM 18 mentions it in its notes.
std::vector<pm::test::Seed> mug_records() {
  std::vector<pm::test::Seed> seeds;
  for (data::RECORD& r : numbered(25)) {
    std::string notes;
    const std::string product(rtrim(data::field_text(r, Field::PRODUCT)));
    if (product == item(5)) assign(data::field(r, Field::CITY), "Mugtown");
    if (product == item(18)) notes = std::string(data::MEMO_COLS * 3, ' ') + "ships from mugtown";
    seeds.push_back({r, notes});
  }
  return seeds;
}

// Ctrl-F asks for the text, F3 finds it again from the highlighted record, round from the end;
// the page is built around the record found as after a locate. The same in the class view.
TEST(BrowseFind, CtrlFThenF3GoesOnAndRound) {
  struct Step {
    const char* keys;
    int first;  // ITEM number in the first row
    int bar;    // row of the bar
  } steps[] = {
      {"<c-f>mugtown<enter>", 5, 1},
      {"<c-f>mugtown<enter><f3>", 16, 3},         // 18: fewer than ten follow, the last ten
      {"<c-f>mugtown<enter><f3><f3>", 5, 1},      // round from the end
      {"<down><down><c-f>MugTown<enter>", 5, 1},  // from row 3 (ITEM 03) on
      {"<c-pgdn><c-f>mugtown<enter>", 5, 1},      // from the last record: round
  };
  for (const ViewCase* v : {&kViews[0], &kViews[1]}) {
    for (const Step& st : steps) {
      Harness h(mug_records());
      h.run(v->proc, st.keys);
      EXPECT_EQ(shown(h, *v->view, v->view->columns[0].field)[0],
                v->view == &PRODUCT_VIEW ? item(st.first) : "C" + item(st.first).substr(5))
          << v->name << " " << st.keys;
      EXPECT_EQ(bar_row(h, *v->view), st.bar) << v->name << " " << st.keys;
      EXPECT_EQ(h.beeps(), 0) << st.keys;
    }
  }
}

bool on_screen(const Harness& h, const std::string& what) {
  for (int r = 1; r <= 25; ++r)
    if (h.text(r).find(what) != std::string::npos) return true;
  return false;
}

// No record mentions it: a beep, a notice on the help panel's blank row, the page as it was.
// The next key takes the notice away and does what it always does: a Ctrl-F there asks again
// at once, Down moves the bar.
TEST(BrowseFind, NotFoundIsANoticeTheNextKeyActsOn) {
  Harness h(mug_records());
  h.run(SHO_PRODUCT, "<down><down><c-f>xyzzy<enter>");
  EXPECT_EQ(h.beeps(), 1);
  EXPECT_EQ(h.text(21, 2, 78), screen::Screen::centre("no record mentions \"xyzzy\"", 78))
      << h.dump();
  EXPECT_EQ(h.attr(21, 30), 0x1e);
  EXPECT_EQ(shown(h, PRODUCT_VIEW), items(1, 10));
  EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 3);

  Harness fresh(mug_records());
  fresh.run(SHO_PRODUCT, "");
  struct Then {
    const char* keys;
    int bar;
    bool asks;
  } thens[] = {
      {"<down>", 4, false},  // the bar moves: the key was not swallowed
      {"<c-f>", 0, true},    // the prompt opens at once
      {"x", 10, false},      // to the locator: past the last product, the bar on the last
  };
  for (const Then& t : thens) {
    Harness then(mug_records());
    then.run(SHO_PRODUCT, std::string("<down><down><c-f>xyzzy<enter>") + t.keys);
    EXPECT_FALSE(on_screen(then, "no record mentions")) << t.keys;
    EXPECT_EQ(then.text(21), fresh.text(21)) << t.keys << ": the row under the notice";
    if (!t.asks) {
      EXPECT_EQ(bar_row(then, PRODUCT_VIEW), t.bar) << t.keys;
    }
    EXPECT_EQ(on_screen(then, "TEXT = xyzzy"), t.asks) << t.keys << "\n" << then.dump();
  }
}

// The prompt offers the last text: the first character typed replaces it (typing "mugtown"
// over "xyzzy-and-more" looks for "mugtown", not "mugtownd-more"); Home, End, the arrows or
// Backspace first keep it for editing.
TEST(BrowseFind, TypingReplacesTheOfferedText) {
  struct Case {
    const char* keys;
    int first;  // ITEM number in the first row after the last find; 0: not found
  } cases[] = {
      {"<c-f>xyzzy-and-more<enter><c-f>mugtown<enter>", 5},
      {"<c-f>mugtownxx<enter><c-f><end><bs><bs><enter>", 5},
      {"<c-f>ugtown<enter><c-f><home><ins>m<enter>", 16},  // on from ITEM 05 to ITEM 18
      {"<c-f>mugtown<enter><c-f><right>x<enter>", 0},      // "mxgtown"
  };
  for (const Case& c : cases) {
    Harness h(mug_records());
    h.run(SHO_PRODUCT, c.keys);
    EXPECT_EQ(on_screen(h, "no record mentions"), c.first == 0) << c.keys << "\n" << h.dump();
    if (c.first) {
      EXPECT_EQ(shown(h, PRODUCT_VIEW)[0], item(c.first)) << c.keys;
    }
  }
}

// F3 looks for the last text actually searched for: a prompt left with Esc, Ctrl-Esc or a blank
// text leaves it as it was. With no text yet, F3 asks.
TEST(BrowseFind, AbandonedPromptKeepsTheLastText) {
  for (const char* abandon : {"<c-f>zz<esc><esc>", "<c-f>zz<c-esc>", "<c-f> <enter>"}) {
    Harness h(mug_records());
    h.run(SHO_PRODUCT, std::string("<c-f>mugtown<enter>") + abandon + "<f3>");
    // From ITEM 05 on to ITEM 18: the last ten records, ITEM 16 first, the bar on row 3.
    EXPECT_EQ(shown(h, PRODUCT_VIEW)[0], item(16)) << abandon << "\n" << h.dump();
    EXPECT_EQ(bar_row(h, PRODUCT_VIEW), 3) << abandon;
    EXPECT_FALSE(on_screen(h, "FIND A TEXT")) << abandon;
  }
  // Esc undoes the typing, a second Esc leaves the prompt: nothing moved, and F3 without a
  // text yet asks for one.
  Harness esc(mug_records());
  esc.run(SHO_PRODUCT, "<down><c-f>mugtown<esc><esc>");
  EXPECT_EQ(shown(esc, PRODUCT_VIEW), items(1, 10));
  EXPECT_EQ(bar_row(esc, PRODUCT_VIEW), 2);
  Harness asks(mug_records());
  asks.run(SHO_PRODUCT, "<down><c-f>mugtown<esc><esc><f3>");
  EXPECT_TRUE(on_screen(asks, "FIND A TEXT"));
  EXPECT_FALSE(on_screen(asks, "mugtown"));
}

// ---- cost of a key press --------------------------------------------------------------------

// Record-file operations per key press do not grow with the file: the same on 25 records as
// on 150.
TEST(BrowseCost, ReadsPerKeyPress) {
  for (int n : {25, 150}) {
    Counted run(numbered(n));
    run(repeat("<down>", 10) + "<pgdn>");
    for (std::size_t k = 1; k <= 9; ++k)
      EXPECT_EQ(run.file.counts.ops.count(k), 0u) << "moving the bar inside the page, key " << k;
    const Ops down = run.file.counts.ops[10];
    EXPECT_EQ(down.positionings(), 1) << n;  // on the bottom entry
    EXPECT_EQ(down.loads, 2) << n;           // that entry again, then the new one
    EXPECT_EQ(down.steps, 1) << n;
    const Ops pgdn = run.file.counts.ops[11];
    EXPECT_EQ(pgdn.positionings(), 1) << n;
    EXPECT_EQ(pgdn.loads, 11) << n;

    run("<c-pgdn>" + repeat("<up>", 10));
    const Ops up = run.file.counts.ops[11];
    EXPECT_EQ(up.positionings(), 1) << n;
    EXPECT_EQ(up.loads, 2) << n;
    EXPECT_EQ(up.steps, 1) << n;

    // A locate near the end of the order falls back to the last page.
    // (The last products in order: ITEM 20..25 of 25; ITEM 95..99 of 150.)
    run(n == 25 ? "item 20" : "item 95");
    const Ops near_end = run.file.counts.ops[7];
    EXPECT_EQ(run.file.counts.ops.size(), 2u) << n;
    EXPECT_EQ(near_end.key_searches, 1) << n;
    EXPECT_LE(near_end.positionings(), 3) << n;
    EXPECT_LE(near_end.loads, 22) << n;
    EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), n == 25 ? 5 : 6) << n;

    run("item 05");
    const Ops locate = run.file.counts.ops[7];
    EXPECT_EQ(run.file.counts.ops.size(), 2u) << "nothing before the typing paused";
    EXPECT_EQ(locate.key_searches, 1) << n;
    EXPECT_EQ(locate.positionings(), 1) << n;
    EXPECT_EQ(locate.loads, 11) << n;  // the located record, then the page from it
    EXPECT_EQ(shown(run.h, PRODUCT_VIEW)[0], item(5)) << n;
    EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 1) << n;
  }
}

// A held key (the same key typed again before the screen is shown) ends on what the same keys
// pressed one at a time show: every cell and colour, the cursor, the buffer. A run of Downs on
// the bottom row (Ups on the top row) reads on from the record last read: one positioning for
// the run, one record a key.
TEST(BrowseCost, HeldKeyEndsWhereKeysOneByOneEnd) {
  auto keys = [](std::initializer_list<std::pair<const char*, int>> runs) {
    std::vector<std::string> out;
    for (const auto& [key, times] : runs)
      out.insert(out.end(), static_cast<std::size_t>(times), key);
    return out;
  };
  const std::vector<std::string> cases[] = {
      keys({{"<down>", 40}}),  // past the last of 25 records
      keys({{"<c-pgdn>", 1}, {"<up>", 40}}),
      keys({{"<down>", 14}, {"<up>", 14}, {"<down>", 3}}),
      keys({{"i", 1}, {"t", 1}, {"<down>", 12}}),  // the locator emptied by the first
      keys({{"<pgdn>", 1}, {"<down>", 3}, {"<pgup>", 1}, {"<up>", 12}, {"<home>", 1}}),
  };
  for (int n : {25, 6}) {  // a full page, and a page with blank rows under the bar
    for (const std::vector<std::string>& c : cases) {
      std::string held, one_by_one;
      for (const std::string& k : c) {
        held += k;
        one_by_one += k + "<pause>";
      }
      SCOPED_TRACE(std::to_string(n) + " records: " + held);
      Harness a(numbered(n)), b(numbered(n));
      a.run(SHO_PRODUCT, held);
      b.run(SHO_PRODUCT, one_by_one);
      EXPECT_EQ(a.dump(), b.dump());
      for (int r = 1; r <= 25; ++r)
        for (int col = 1; col <= 80; ++col)
          ASSERT_EQ(a.attr(r, col), b.attr(r, col)) << "row " << r << " col " << col;
      EXPECT_EQ(a.display.cursor_visible(), b.display.cursor_visible());
      EXPECT_EQ(a.display.cursor_row(), b.display.cursor_row());
      EXPECT_EQ(a.display.cursor_col(), b.display.cursor_col());
      EXPECT_EQ(std::memcmp(&a.mok.rec, &b.mok.rec, sizeof a.mok.rec), 0);
      EXPECT_EQ(a.mok.POINTER(), b.mok.POINTER());
    }
  }

  Counted run(numbered(150));
  run(repeat("<down>", 9) + "<pause>" + repeat("<down>", 20) + "<pause>" + repeat("<up>", 9) +
      "<pause>" + repeat("<up>", 20));
  for (std::size_t k : {10u, 39u}) {
    EXPECT_EQ(run.file.counts.ops[k].positionings(), 1) << "key " << k;
    EXPECT_EQ(run.file.counts.ops[k].loads, 2) << "key " << k;
  }
  for (std::size_t k = 11; k <= 58; ++k) {
    if (k >= 30 && k <= 39) continue;  // the bar going up the page, and the first Up on top
    EXPECT_EQ(run.file.counts.ops[k].positionings(), 0) << "key " << k;
    EXPECT_EQ(run.file.counts.ops[k].loads, 1) << "key " << k;
    EXPECT_EQ(run.file.counts.ops[k].steps, 1) << "key " << k;
  }
  EXPECT_EQ(shown(run.h, PRODUCT_VIEW), items(1, 10));
  EXPECT_EQ(bar_row(run.h, PRODUCT_VIEW), 1);
}

}  // namespace
}  // namespace pm::browse::test

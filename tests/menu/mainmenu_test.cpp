// The main menu: its screen, the record count, the clock, the keys and the calls it makes.
#include "menu/mainmenu.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "browse/browse.h"
#include "data/shared.h"
#include "form/form.h"
#include "menu/choices.h"
#include "platform/cp437.h"
#include "support/harness.h"

namespace pm::test {
namespace {

// The menu as the user sees it (UTF-8), row 4's values left out.
const char* const kMenuScreen[25] = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                                                                              ║",
    "║                                   PROMAVEN                                   ║",
    "║    ########                   RECORDS : #######                  #######     ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                  A      Show Database By PRODUCT                             ║",
    "║                  B      Show Database By CLASS                               ║",
    "║                  C      Show Database By VENDOR                              ║",
    "║                  D      Show Database By LINE                                ║",
    "║                                                                              ║",
    "║                  F      Print VENDOR Mailing Labels                          ║",
    "║                  G      Print CLASS Mailing Labels                           ║",
    "║                  H      Print PRODUCT Mailing Labels                         ║",
    "║                                                                              ║",
    "║                  Q      QUIT Program, Return To DOS                          ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║    Enter one of the above LETTERS to select a menu action and press ENTER.   ║",
    "║                                                                              ║",
    "║   New Products can be entered from any of the above SHOW DATABASE SCREENS.   ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};

// Rows of the eight items, in menu order.
constexpr int kItemRows[8] = {9, 10, 11, 12, 14, 15, 16, 18};

// The row whose item is highlighted (yellow on red), or 0; every other item must be yellow on
// blue.
int highlighted(const Harness& h) {
  int row = 0;
  for (int r : kItemRows) {
    const std::uint8_t a = h.attr(r, 19);
    for (int c = 19; c <= 21; ++c) EXPECT_EQ(h.attr(r, c), a) << r << "," << c;
    if (a == 0x4E) {
      EXPECT_EQ(row, 0) << "two items highlighted";
      row = r;
    } else {
      EXPECT_EQ(a, 0x1E) << "item on row " << r;
    }
  }
  return row;
}

// Notes the letters of the choices the menu calls, in place of their procedures; `then` runs
// after each.
struct Calls {
  std::string made;
  std::function<void(Context&)> then;
  bool operator()(std::string_view keys, Harness& h) {
    return h.run(
        [&](Context& ctx) {
          menu::run_mainmenu(ctx, [this](Context& c, const menu::Choice& choice) {
            made += choice.letter;
            if (made.size() > 20) throw std::runtime_error("the menu keeps calling by itself");
            if (then) then(c);
          });
        },
        keys);
  }
};

TEST(MainMenu, Screen) {
  Harness h({rec({"PRODUCT=PEN"}), rec({"PRODUCT=MUG"})});
  ASSERT_FALSE(h.run(menu::MAINMENU, ""));
  for (int r = 1; r <= 25; ++r) {
    std::string shown = h.text(r);
    if (r == 4) shown.replace(5, 8, "########").replace(42, 7, "#######").replace(67, 7, "#######");
    EXPECT_EQ(cp437::to_utf8(shown), kMenuScreen[r - 1]) << "row " << r;
  }
  EXPECT_EQ(h.text(4, 43, 7), "      2");

  struct Span {
    int row, col, len;
    std::uint8_t attr;
  };
  const Span spans[] = {
      {1, 1, 80, 0x4F},   {6, 1, 80, 0x4F},  {21, 1, 80, 0x4F},  {25, 1, 80, 0x4F},
      {2, 1, 1, 0x4F},    {2, 80, 1, 0x4F},  {13, 1, 1, 0x4F},   {24, 80, 1, 0x4F},
      {2, 2, 78, 0x1F},   {7, 2, 78, 0x1F},  {23, 2, 78, 0x1F},  // interiors stay blue
      {3, 37, 8, 0x1A},   {4, 6, 8, 0x1E},   {4, 33, 9, 0x1E},   {4, 43, 7, 0x1E},
      {4, 68, 7, 0x1E},   {9, 27, 4, 0x1C},  {9, 32, 11, 0x1F},  {9, 44, 7, 0x1B},
      {12, 27, 4, 0x1C},  {12, 44, 4, 0x1B}, {14, 27, 5, 0x1C},  {14, 33, 6, 0x1B},
      {14, 40, 14, 0x1F}, {16, 33, 7, 0x1B}, {16, 41, 14, 0x1F}, {18, 27, 27, 0x1C},
      {22, 6, 22, 0x1F},  {22, 29, 7, 0x1E}, {22, 37, 33, 0x1F}, {22, 71, 5, 0x14},
      {22, 76, 1, 0x1F},  {24, 5, 72, 0x1F},
  };
  for (const Span& sp : spans) {
    for (int c = sp.col; c < sp.col + sp.len; ++c) {
      EXPECT_EQ(h.attr(sp.row, c), sp.attr) << sp.row << "," << c;
    }
  }
  EXPECT_EQ(highlighted(h), 9) << "the highlight starts on A";
  EXPECT_FALSE(h.display.cursor_visible());
}

TEST(MainMenu, DateAndTimeOfTheClock) {
  Harness h;  // the clock stands at 2026-12-22 14:05
  ASSERT_FALSE(h.run(menu::MAINMENU, ""));
  EXPECT_EQ(h.text(4, 6, 8), "12/22/26");
  EXPECT_EQ(h.text(4, 68, 7), "02:05PM");
}

TEST(MainMenu, ClockAndCountRefreshedOnEveryPass) {
  Harness h;
  EXPECT_FALSE(h.run(menu::MAINMENU, ""));
  EXPECT_EQ(h.text(4, 43, 7), "      0") << "an empty file counts 0";

  // A browse that adds two records while the clock moves past midnight.
  Calls calls;
  calls.then = [](Context& ctx) {
    for (const char* p : {"PRODUCT=PEN", "PRODUCT=MUG"}) {
      ctx.MOK.rec = rec({p});
      ctx.MOK.ADD();
    }
    ctx.now = [] {
      std::tm t{};
      t.tm_year = 127, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = 0, t.tm_min = 7, t.tm_isdst = -1;
      return std::mktime(&t);
    };
  };
  ASSERT_FALSE(calls("<ret>", h));
  EXPECT_EQ(h.text(4, 43, 7), "      2");
  EXPECT_EQ(h.text(4, 6, 8), "01/01/27");
  EXPECT_EQ(h.text(4, 68, 7), "12:07AM");
  EXPECT_EQ(highlighted(h), 9) << "the highlight stays on A";
}

TEST(MainMenu, KeysInTheMenu) {
  struct Case {
    const char* keys;
    bool returns;  // the menu returned to its caller
    int row;       // highlighted item while it waits
    int beeps;
    const char* calls;  // the letters of the choices called
  };
  const Case cases[] = {
      {"<esc>", true, 0, 0, ""},
      {"<c-esc>", true, 0, 0, ""},
      {"q", false, 18, 0, ""},
      {"Q", false, 18, 0, ""},
      {"q<ret>", true, 0, 0, ""},
      {"E", false, 9, 1, ""},  // no item begins with E
      {"cE", false, 11, 1, ""},
      {"g", false, 15, 0, ""},
      {"<up>", false, 18, 0, ""},  // wraps round
      {"<up><down>", false, 9, 0, ""},
      {"<end>", false, 18, 0, ""},
      {"<end><tab>", false, 9, 0, ""},
      {"<s-tab>", false, 18, 0, ""},
      {"<down><down><home>", false, 9, 0, ""},
      {"<ret>", false, 9, 0, "A"},
      {"<c-ret>", false, 9, 0, "A"},
      {"b<c-ret>", false, 10, 0, "B"},  // Ctrl-Enter chooses the highlighted item
      {"c<ret>", false, 11, 0, "C"},    // the highlight returns to the item chosen last
      {"d<ret>f<ret>g<ret>h<ret>", false, 16, 0, "DFGH"},
      {"h<ret><esc>", true, 0, 0, "H"},
      {"a<ret>q<ret>", true, 0, 0, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h;
    Calls calls;
    const bool returned = calls(c.keys, h);
    EXPECT_EQ(returned, c.returns);
    if (!returned) {
      EXPECT_EQ(highlighted(h), c.row);
    }
    EXPECT_EQ(h.beeps(), c.beeps);
    EXPECT_EQ(calls.made, c.calls);
  }
}

// The real procedures: the browses behind A-D, the count after the product browse added
// records, and the labels of all vendors behind F.
TEST(MainMenu, FullScreensHaveOnlyAFrameLineOnRow25) {
  // What a 24-row terminal leaves out: a corner, 78 times one line character, a corner.
  struct Case {
    const char* name;
    void (*proc)(Context&);
    std::int16_t action;
  } cases[] = {
      {"main menu", menu::MAINMENU, 0},
      {"by product", browse::SHO_PRODUCT, 0},
      {"by class", browse::SHO_CLASS, 0},
      {"by vendor", browse::SHO_VENDOR, 0},
      {"by line", browse::SHO_LINE, 0},
      {"form", form::UPDATEKOBALT, data::ACTION_CHANGE},
      {"notes", form::NOTES_PAGE, data::ACTION_CHANGE},
  };
  for (const Case& c : cases) {
    pm::test::Harness h({pm::test::rec({"PRODUCT=PEN", "VENDOR=ACME"})});
    h.mok.GET(1);
    h.shared.ACTION = c.action;
    EXPECT_FALSE(h.run(c.proc, ""));
    const std::string row = h.text(25);
    const std::string line = row.substr(1, 78);
    EXPECT_EQ(line, std::string(78, line[0])) << c.name << "\n" << h.dump();
    for (char ch : {row.front(), line[0], row.back()})
      EXPECT_GE(static_cast<unsigned char>(ch), 0xB3) << c.name << ": not a frame character";
  }
}

TEST(MainMenu, WithTheRealProcedures) {
  const struct {
    const char* keys;
    const char* title;  // on the screen the choice opens
  } cases[] = {
      {"<ret>", "PROMAVEN DATABASE BY PRODUCT"},
      {"b<ret>", "PROMAVEN DATABASE BY CLASS"},
      {"b<c-ret>", "PROMAVEN DATABASE BY CLASS"},  // Ctrl-Enter, exactly like Enter
      {"c<ret>", "PROMAVEN DATABASE BY VENDOR"},
      {"d<ret>", "PROMAVEN DATABASE BY LINE"},
      {"g<ret>", "FOR WHICH CLASS DO I PRINT MAILING LABELS"},
      {"h<ret>", "FOR WHICH PRODUCT DO I PRINT MAILING LABELS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h({rec({"PRODUCT=PEN", "VENDOR=ACME", "CLASS=A"})});
    ASSERT_FALSE(h.run(menu::MAINMENU, c.keys));
    EXPECT_NE(h.dump().find(c.title), std::string::npos) << h.dump();
  }

  // On an empty file the product browse opens the form to add; two records later, Esc back to
  // the menu, then F prints a label for each vendor.
  Harness h;
  ASSERT_FALSE(h.run(menu::MAINMENU,
                     "<ret>PEN<ret>A<ret><ret>ACME<c-ret><ins>MUG<ret>B<ret><ret>BETA<c-ret><esc>"
                     "f<ret>"));
  ASSERT_EQ(h.text(4, 33, 9), "RECORDS :") << h.dump();
  EXPECT_EQ(h.text(4, 43, 7), "      2");
  EXPECT_EQ(highlighted(h), 14);
  EXPECT_EQ(h.printer.jobs(), 1);
  for (const char* vendor : {"ACME", "BETA"}) {
    EXPECT_NE(h.printer.text().find(vendor), std::string::npos) << vendor;
  }
}

}  // namespace
}  // namespace pm::test

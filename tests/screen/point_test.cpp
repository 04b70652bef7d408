// The highlight bar of a browse table: entry, movement over rows with data, completion.
#include "fixture.h"

namespace pm::screen::test {
namespace {

constexpr int kGroup = 2;
constexpr int kProduct = 4;
constexpr Item kItems[] = {
    control(3, 58),
    control(3, 58),
    repeat({.rows = 10, .count = 3}),
    point(6, 3, {.width = 77, .rows = 1, .attr = 0x41, .colour = 0x00}),
    text_var(6, 3, {.length = 25, .colour = 0x1F}),
    text_var(6, 29, {.length = 5, .colour = 0x1E}),
    text(16, 1, "\xC3\xFF\xC4\x4E\xB4"sv, 0x4F),
};
constexpr ScreenDef kBrowse{25, 80, 0x1F, "SHO_PROD", kItems};

class PointTest : public ScreenTest {
 protected:
  Opened opened = scr.open(kBrowse);
  void fill(int rows) {
    for (int i = 1; i <= rows; ++i) {
      scr.set_row_index(kGroup, i);
      scr.set_text(kProduct, "RECORD " + std::to_string(i));
      scr.set_text(kProduct + 1, "C" + std::to_string(i));
    }
  }
  // Fills `rows` rows, passes fields 1 and 2 and enters the bar on row `start` with `keys`.
  bool bar(int rows, int start, std::string_view keys) {
    fill(rows);
    scr.set_row_index(kGroup, start);
    cycle();
    cycle();
    return cycle(keys);
  }
};

struct BarCase {
  int rows, start;
  std::string keys;
  int field;  // completed: 3 the bar, 2 when it was left backwards
  keys::Code key;
  int index;
  int beeps = 0;
};

std::string times(int n, std::string_view key) {
  std::string s;
  for (int i = 0; i < n; ++i) s += key;
  return s;
}

const BarCase kBarCases[] = {
    {10, 1, "<up>", 3, keys::UP, 1},
    {10, 5, "<up><up><ret>", 3, keys::ENTER, 3},
    {10, 1, times(9, "<down>") + "<ret>", 3, keys::ENTER, 10},
    {10, 1, times(10, "<down>"), 3, keys::DOWN, 10},
    {10, 10, "<tab>", 3, keys::TAB, 10},
    {10, 1, "<tab><tab><ret>", 3, keys::ENTER, 3},
    {10, 3, "<s-tab><s-tab><s-tab>", 2, keys::SHIFT_TAB, 1},
    {10, 1, "<left>", 2, keys::LEFT, 1},
    {10, 9, "<right><right>", 3, keys::RIGHT, 10},
    {10, 5, "<home><ret>", 3, keys::ENTER, 1},
    {10, 5, "<end><ret>", 3, keys::ENTER, 10},
    {10, 4, "<esc>", 2, keys::ESC, 4},
    {10, 0, "<ret>", 3, keys::ENTER, 1},  // outside 1..10: row 1
    {10, 11, "<ret>", 3, keys::ENTER, 1},
    // A short page: blank rows are passed over.
    {3, 7, "<ret>", 3, keys::ENTER, 1},   // entered on a blank row: the first with data
    {3, 3, "<down>", 3, keys::DOWN, 10},  // over the blank rows to row 10
    {3, 1, "<right><right><right>", 3, keys::RIGHT, 10},
    {3, 2, "<end><ret>", 3, keys::ENTER, 3},
    {3, 2, "<home><ret>", 3, keys::ENTER, 1},
    // Keys that complete the bar where it stands.
    {10, 2, "x", 3, 'x', 2},
    {10, 2, "<xFF>", 3, 0xFF, 2},
    {10, 2, "<bs>", 3, keys::BACKSPACE, 2},
    {10, 2, "<pgup>", 3, keys::PGUP, 2},
    {10, 2, "<pgdn>", 3, keys::PGDN, 2},
    {10, 2, "<ins>", 3, keys::INS, 2},
    {10, 2, "<del>", 3, keys::DEL, 2},
    {10, 2, "<c-pgup>", 3, keys::CTRL_PGUP, 2},
    {10, 2, "<c-pgdn>", 3, keys::CTRL_PGDN, 2},
    {10, 2, "<f5><c-home><c-ret>x", 3, 'x', 2, 3},  // others beep; Ctrl-Enter only when alerted
};

TEST(PointBar, Moves) {
  for (const BarCase& c : kBarCases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, from " + std::to_string(c.start) + ": " + c.keys);
    platform::ScriptedKeyboard kb;
    platform::HeadlessDisplay d;
    platform::CountingSpeaker sp;
    Screen s(kb, d, sp);
    auto o = s.open(kBrowse);
    for (int i = 1; i <= c.rows; ++i) {
      s.set_row_index(kGroup, i);
      s.set_text(kProduct, "RECORD " + std::to_string(i));
    }
    s.set_row_index(kGroup, c.start);
    s.run_cycle();
    s.run_cycle();
    kb.type(c.keys);
    s.run_cycle();
    EXPECT_EQ(s.completed_field(), c.field);
    EXPECT_EQ(s.last_key(), c.key) << keys::name(s.last_key());
    EXPECT_EQ(s.row_index(kGroup), c.index);
    EXPECT_EQ(sp.beeps(), c.beeps);
    EXPECT_EQ(kb.pending(), 0u);
  }
}

TEST_F(PointTest, AlertKeyCompletesTheBar) {
  scr.alert(keys::CTRL_N);
  ASSERT_TRUE(bar(10, 4, "<down><c-n>"));
  EXPECT_EQ(scr.completed_field(), 3);
  EXPECT_EQ(scr.last_key(), keys::CTRL_N);
  EXPECT_EQ(scr.row_index(kGroup), 5);
}

TEST_F(PointTest, EmptyTableCompletesWithoutAKey) {
  ASSERT_TRUE(bar(0, 4, ""));
  EXPECT_EQ(scr.completed_field(), 3);
  EXPECT_EQ(scr.last_key(), keys::NONE);
  EXPECT_EQ(keyboard.keys_read(), 0u);
  EXPECT_EQ(scr.next_field(), 3) << "the bar is the last field";
}

TEST_F(PointTest, ShortPageDownComesBackOnRowOne) {
  ASSERT_TRUE(bar(3, 3, "<down>"));
  EXPECT_EQ(scr.row_index(kGroup), 10);
  EXPECT_FALSE(cycle());
  EXPECT_EQ(attr(6, 3), 0x71) << "row 10 is blank: the bar stands on row 1";
}

TEST_F(PointTest, BarLightsItsRowInTheReverseColours) {
  EXPECT_FALSE(bar(3, 2, ""));
  EXPECT_EQ(attr(7, 3), 0x71);
  EXPECT_EQ(attr(7, 79), 0x71);
  EXPECT_EQ(attr(7, 80), 0x1F) << "77 columns from column 3";
  EXPECT_EQ(attr(6, 3), 0x1F);
  EXPECT_EQ(seen(7, 3, 8), "RECORD 2");
  EXPECT_EQ(dpy.cursor_visible(), false) << "the bar leaves the cursor alone";
}

TEST_F(PointTest, LeavingTheBarPutsTheRowsColoursBack) {
  ASSERT_TRUE(bar(3, 2, "<ret>"));
  EXPECT_EQ(attr(7, 3), 0x1F);
  EXPECT_EQ(attr(7, 29), 0x1E) << "each cell gets its own colour back";
}

TEST_F(PointTest, WritesGoToTheRowOfTheIndex) {
  ASSERT_TRUE(bar(10, 1, "<down><down><ret>"));
  scr.set_text(kProduct, "CHANGED");
  scr.flush();
  EXPECT_EQ(seen(8, 3, 7), "CHANGED");
  EXPECT_EQ(seen(6, 3, 8), "RECORD 1");
}

TEST_F(ScreenTest, ScrollAndClearTheTableArea) {
  static constexpr Item items[] = {
      repeat({.rows = 10}),
      text_var(6, 3, {.length = 10, .colour = 0x1E}),
      text(6, 1, "\xB3", 0x4F),
      control(1, 1),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  for (int i = 1; i <= 10; ++i) {
    scr.set_row_index(0, i);
    scr.set_text(1, "ROW " + std::to_string(i));
  }
  scr.flush();
  dpy.reset_counters();
  scr.scroll_area(6, 3, 10, 77, 1);
  scr.flush();
  EXPECT_EQ(seen(6, 3, 10), "ROW 2     ");
  EXPECT_EQ(seen(14, 3, 10), "ROW 10    ");
  EXPECT_EQ(seen(15, 3, 10), std::string(10, ' '));
  EXPECT_EQ(attr(15, 3), 0x1F) << "the uncovered line in the base colour";
  EXPECT_EQ(seen(6, 1, 1), "\xB3") << "outside the area nothing moves";
  scr.scroll_area(6, 3, 10, 77, -1);
  scr.flush();
  EXPECT_EQ(seen(6, 3, 10), std::string(10, ' '));
  EXPECT_EQ(seen(7, 3, 10), "ROW 2     ");
  EXPECT_EQ(attr(7, 3), 0x1E);
  scr.scroll_area(6, 3, 10, 20, 1);
  scr.flush();
  EXPECT_EQ(seen(6, 3, 10), "ROW 2     ") << "a narrow area moves too";
  scr.clear_area(6, 3, 10, 77);
  scr.flush();
  for (int r = 6; r <= 15; ++r) EXPECT_EQ(seen(r, 3, 77), std::string(77, ' '));
  EXPECT_EQ(attr(9, 5), 0x1F);
}

}  // namespace
}  // namespace pm::screen::test

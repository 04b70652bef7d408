// Drawing a definition: texts, paint, colours, repeat groups, display items, placement, the
// screen stack and the diff flush.
#include "fixture.h"
#include "screen/look.h"

namespace pm::screen::test {
namespace {

static constexpr Item kFrameItems[] = {
    text(1, 1, "\xC9\xFF\xCD\x4E\xBB"sv, 0x4F),
    repeat({.rows = 2, .row_step = 15}),
    text(2, 1, "\xBA\xFF\x00\x4E\xBA"sv, 0x4F),  // rows 2 and 17: sides over a transparent middle
    paint(5, 10, {.rows = 2, .cols = 6, .colour = 0x1E}),
    text(5, 11, "ABC", 0x00, FROM_SCREEN),  // takes the paint's colour
    text(7, 11, "DEF", 0x00, FROM_SCREEN),  // below the paint: the base colour
    text(9, 1, "X\0Y"sv, 0x2A),             // a lone NUL leaves its cell alone
    control(1, 1),
};
constexpr ScreenDef kFrame{25, 80, 0x1F, "MAIN", kFrameItems};

TEST_F(ScreenTest, TextsRunsTransparentCellsAndPaint) {
  auto opened = scr.open(kFrame);
  scr.flush();
  EXPECT_EQ(seen(1, 1, 80), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(attr(1, 40), 0x4F);
  for (int row : {2, 17}) {
    EXPECT_EQ(seen(row, 1, 1), "\xBA") << row;
    EXPECT_EQ(seen(row, 80, 1), "\xBA") << row;
    EXPECT_EQ(attr(row, 80), 0x4F) << row;
    EXPECT_EQ(seen(row, 2, 78), std::string(78, ' ')) << row;
    EXPECT_EQ(attr(row, 2), 0x1F) << "interior keeps the base colour";
    EXPECT_EQ(attr(row, 79), 0x1F);
  }
  EXPECT_EQ(seen(3, 1, 1), " ") << "the group draws only its two occurrences";
  EXPECT_EQ(seen(5, 11, 3), "ABC");
  EXPECT_EQ(attr(5, 11), 0x1E);
  EXPECT_EQ(attr(6, 15), 0x1E) << "paint covers 2 x 6";
  EXPECT_EQ(attr(6, 16), 0x1F);
  EXPECT_EQ(attr(7, 11), 0x1F);
  EXPECT_EQ(seen(9, 1, 3), "X Y");
  EXPECT_EQ(attr(9, 2), 0x1F);
  EXPECT_EQ(attr(9, 3), 0x2A);
}

// The frame lines screens are built from, as the run-length texts they stand for.
TEST(Look, FrameLinesAndColours) {
  using namespace std::string_view_literals;
  const std::pair<FrameLine, std::string_view> cases[] = {
      {frame_top(SINGLE, 80), "\xDA\xFF\xC4\x4E\xBF"sv},
      {frame_side(SINGLE, 80), "\xB3\xFF\x00\x4E\xB3"sv},
      {frame_separator(DOUBLE, 80), "\xCC\xFF\xCD\x4E\xB9"sv},
      {frame_bottom(DOUBLE, 50), "\xC8\xFF\xCD\x30\xBC"sv},
      {block_line(80), "\xFF\xDB\x50"sv},
      {block_side(80), "\xDB\xFF\x00\x4E\xDB"sv},
  };
  for (const auto& [line, bytes] : cases) EXPECT_EQ(line.view(), bytes);
  EXPECT_EQ(colour(pc::WHITE, pc::BLUE), 0x1F);
  EXPECT_EQ(colour(pc::BLUE, pc::LIGHT_GREY), 0x71);
  EXPECT_EQ(colour(pc::WHITE, pc::BROWN), 0x6F);
}

TEST_F(ScreenTest, FrameSideOverBlueKeepsTheInteriorBlue) {
  // A screen whose base is blue, a frame side line in bright white on red with 48 NULs.
  static constexpr Item items[] = {
      repeat({.rows = 15}),
      text(2, 1, "\xBA\xFF\x00\x30\xBA"sv, 0x4F),
      control(1, 1),
  };
  static constexpr ScreenDef def{17, 50, 0x1F, {}, items};
  scr.blank();
  auto opened = scr.open(def);
  scr.flush();
  for (int row = 3; row <= 17; ++row) {
    EXPECT_EQ(attr(row, 16), 0x4F);
    EXPECT_EQ(attr(row, 65), 0x4F);
    EXPECT_EQ(attr(row, 17), 0x1F);
    EXPECT_EQ(attr(row, 64), 0x1F);
  }
}

TEST_F(ScreenTest, ColourModifiers) {
  struct Case {
    std::uint16_t attr;
    std::uint8_t colour;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {0x00, 0x1E, 0x1E},
      {FROM_SCREEN, 0x00, 0x6A},  // from the paint under it
      {BLINK, 0x1E, 0x9E},
      {INTENSE, 0x17, 0x1F},
      {REVERSE, 0x1E, 0x69},          // fg 6 of 0xE and bg 1 swap; intensity kept
      {REVERSE | BLINK, 0x1E, 0xE9},  // blink is set before the swap and kept
      {FROM_SCREEN | INTENSE, 0x00, 0x6A},
      {FROM_SCREEN | REVERSE, 0x00, 0x2E},
  };
  for (const Case& c : cases) {
    const Item items[] = {paint(1, 1, {.rows = 1, .cols = 80, .colour = 0x6A}),
                          text(1, 5, "T", c.colour, c.attr), control(1, 1)};
    const ScreenDef def{25, 80, 0x1F, {}, items};
    auto opened = scr.open(def);
    EXPECT_EQ(scr.attr_at(1, 5), c.expected) << std::hex << c.attr << " " << int(c.colour);
  }
}

TEST_F(ScreenTest, RepeatGroupWithRowStepFifteen) {
  static constexpr Item items[] = {
      repeat({.rows = 2, .row_step = 15, .count = 2}),
      text(3, 4, "AB", 0x1E),
      text_var(3, 10, {.length = 4, .colour = 0x1B}),
      control(1, 1),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  scr.set_row_index(0, 2);
  scr.set_text(2, "LOW");
  scr.set_row_index(0, 1);
  scr.set_text(2, "HIGH+");
  scr.flush();
  EXPECT_EQ(seen(3, 4, 2), "AB");
  EXPECT_EQ(seen(18, 4, 2), "AB");
  EXPECT_EQ(seen(18, 10, 4), "LOW ");
  EXPECT_EQ(seen(3, 10, 5), "HIGH ") << "cut to the variable's length";
  EXPECT_EQ(attr(18, 10), 0x1B);
  EXPECT_EQ(seen(4, 1, 80), std::string(80, ' '));
}

TEST_F(ScreenTest, DisplayItemsThroughTheirPictures) {
  static constexpr Item items[] = {
      display(1, 1, PIC_NUMBER, 0x1E),  display(2, 1, PIC_TOLL, 0x1F),
      display(3, 1, PIC_DATE, 0x1E),    display(4, 1, PIC_TIME, 0x1E),
      display(5, 1, pic_text(5), 0x1E), control(1, 79),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  auto shown = [&](int row, int width) {
    scr.flush();
    return seen(row, 1, width);
  };
  scr.set_display(0, 42L);
  EXPECT_EQ(shown(1, 7), "     42");
  scr.set_display(0, 12345678L);
  EXPECT_EQ(shown(1, 7), "*******") << "too wide for 7 columns";
  scr.set_display(1, "(800) 555-1234"sv);
  EXPECT_EQ(shown(2, 14), "(800) 555-1234");
  scr.set_display(1, std::string(14, ' '));
  EXPECT_EQ(shown(2, 14), std::string(14, ' ')) << "a blank number stays blank";
  scr.set_display_date(2, 2026, 12, 2);
  EXPECT_EQ(shown(3, 8), "12/02/26");
  const std::pair<int, const char*> times[] = {
      {0, "12:05AM"}, {9, "09:05AM"}, {12, "12:05PM"}, {23, "11:05PM"}};
  for (auto [hour, want] : times) {
    scr.set_display_time(3, hour, 5);
    EXPECT_EQ(shown(4, 7), want) << hour;
  }
  scr.set_display(4, "ABCDEFG"sv);
  EXPECT_EQ(shown(5, 6), "ABCDE ");
  EXPECT_THROW(scr.set_display(5, "x"sv), std::invalid_argument) << "not a display item";
}

TEST_F(ScreenTest, CentreUsesTheWidth) {
  EXPECT_EQ(Screen::centre("OPENING FILE: MOK", 80).find('O'), 32u) << "starts at column 33";
  EXPECT_EQ(Screen::centre("OPENING FILE: MOK", 80).size(), 80u);
  EXPECT_EQ(Screen::centre("Record will be Added", 30), "     Record will be Added     ");
  EXPECT_EQ(Screen::centre("TOO LONG FOR IT", 5), "TOO L");
}

TEST_F(ScreenTest, PlacementNextToTheLastPosition) {
  struct Case {
    int row, col, width;  // where the user was
    int h, w;
    int top, left;
    int top24;  // the top row on a display that shows 24 rows
  };
  const Case cases[] = {
      {1, 1, 80, 17, 50, 2, 16, 2},   // after the whole screen was blanked
      {15, 19, 3, 12, 50, 3, 22, 3},  // a menu item on row 15: 10 rows below do not do, above does
      {5, 19, 3, 12, 50, 6, 22, 6},   // row 5: below
      {13, 1, 80, 20, 50, 3, 16, 3},  // fits neither below nor above: centred
      {10, 20, 65, 5, 30, 11, 26, 11},  // no room on the right, wider than the column: centred
      {10, 70, 5, 5, 30, 11, 41, 11},   // no room on the right: ends at the column
      // Below, down to row 25: on 24 rows the window stands one row higher.
      {13, 19, 3, 12, 50, 14, 22, 13},
      {20, 1, 10, 5, 30, 21, 11, 20},
  };
  for (int rows : {25, 24}) {
    dpy.set_rows(rows);
    for (const Case& c : cases) {
      const Item items[] = {control(1, 1)};
      const ScreenDef def{
          static_cast<std::uint8_t>(c.h), static_cast<std::uint8_t>(c.w), 0x6F, {}, items};
      scr.set_colour(15, 1);
      scr.blank(c.row, c.col, 1, c.width);
      auto opened = scr.open(def);
      EXPECT_EQ(scr.screen_row(), rows == 25 ? c.top : c.top24)
          << c.row << "," << c.col << " on " << rows;
      EXPECT_EQ(scr.screen_col(), c.left) << c.row << "," << c.col;
    }
  }
}

TEST_F(ScreenTest, WindowPlacedNextToTheFieldLastEdited) {
  static constexpr Item items[] = {
      control(1, 1),
      entry(15, 13, {.pic = pic_text(5), .var = 0, .attr = 0x0040, .colour = 0x1F, .hl = 0x4E}),
      control(1, 2)};
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  static constexpr Item win[] = {control(1, 1)};
  static constexpr ScreenDef window{12, 50, 0x6F, {}, win};
  Buf<5> v;
  Var vars[] = {v.var()};
  auto opened = scr.open(def, vars);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("<ret>"));
  auto second = scr.open(window);
  EXPECT_EQ(scr.screen_row(), 3);
  EXPECT_EQ(scr.screen_col(), 18);
}

TEST_F(ScreenTest, ClosingPutsBackWhatTheScreenCovered) {
  static constexpr Item win[] = {text(1, 1, "\xFF\xDB\x0A"sv, 0x4F), control(1, 1)};
  static constexpr ScreenDef window{3, 10, 0x6F, {}, win, 0, 5, 7};
  auto base = scr.open(kFrame);
  scr.flush();
  const std::string before = dpy.dump();
  {
    auto opened = scr.open(window);
    EXPECT_EQ(scr.screen_row(), 5) << "explicit position";
    EXPECT_EQ(scr.screen_col(), 7);
    scr.flush();
    EXPECT_EQ(seen(5, 7, 10), std::string(10, '\xDB'));
    EXPECT_EQ(attr(6, 7), 0x6F);
  }
  scr.flush();
  EXPECT_EQ(dpy.dump(), before);
  EXPECT_EQ(attr(5, 11), 0x1E) << "colours come back too";
}

TEST_F(ScreenTest, FlushSendsOnlyChangedCells) {
  static constexpr Item items[] = {text_var(4, 10, {.length = 5, .colour = 0x1E}), control(1, 1)};
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  scr.flush();
  EXPECT_EQ(dpy.cells_put(), 25u * 80u) << "the first flush sends everything";
  dpy.reset_counters();
  scr.flush();
  EXPECT_EQ(dpy.cells_put(), 0u);
  EXPECT_EQ(dpy.flushes(), 0u) << "nothing to send, nothing flushed";
  scr.set_text(0, "A");
  scr.set_text(0, "B");  // changed twice, sent once
  scr.flush();
  EXPECT_EQ(dpy.cells_put(), 1u);
  EXPECT_EQ(dpy.flushes(), 1u);
  EXPECT_EQ(seen(4, 10, 1), "B");
  dpy.reset_counters();
  scr.repaint();
  scr.flush();
  EXPECT_EQ(dpy.cells_put(), 25u * 80u);
}

TEST_F(ScreenTest, StartUpOutputInTheCurrentColour) {
  scr.set_colour(15, 1);
  scr.blank();
  scr.show(15, 1, Screen::centre("OPENING FILE: MOK", 80));
  scr.set_colour(14, 1);
  scr.show(16, 3, "REBUILD");
  scr.flush();
  EXPECT_EQ(attr(1, 1), 0x1F);
  EXPECT_EQ(seen(15, 33, 17), "OPENING FILE: MOK");
  EXPECT_EQ(attr(16, 3), 0x1E);
  scr.set_colour(15, 1);
  scr.blank(16, 1, 1, 80);
  scr.flush();
  EXPECT_EQ(seen(16, 1, 80), std::string(80, ' '));
  EXPECT_EQ(attr(16, 3), 0x1F);
}

}  // namespace
}  // namespace pm::screen::test

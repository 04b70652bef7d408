// Menu fields: moving the highlight by position and order, wrap-around, letter search,
// choosing, leaving, alert keys.
#include "fixture.h"

namespace pm::screen::test {
namespace {

// The main menu's shape: eight items down column 19, wrapping round.
constexpr Item kMenuItems[] = {
    control(4, 75),
    control(4, 75),
    menu(4, 75, {.var = 0, .attr = 0x0141, .count = 8, .help = "MAINMENU"}),
    menu_item(9, 19, " A ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(10, 19, " B ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(11, 19, " C ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(12, 19, " D ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(14, 19, " F ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(15, 19, " G ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(16, 19, " H ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(18, 19, " Q ", {.colour = 0x1E, .hl = 0x4E}),
};
constexpr ScreenDef kMenu{25, 80, 0x1F, "MAINMENU", kMenuItems};

class MenuTest : public ScreenTest {
 protected:
  Buf<32> chosen;
  Var vars[1] = {chosen.var()};
  Opened opened = scr.open(kMenu, vars);
  // Runs the two control fields, then the menu with `keys`.
  bool menu(std::string_view keys) {
    cycle();
    cycle();
    return cycle(keys);
  }
};

struct NavCase {
  std::string_view keys;
  int choice;
  int beeps = 0;
};

TEST_F(MenuTest, Navigation) {
  const NavCase cases[] = {
      {"<ret>", 1},
      {"<down><down><ret>", 3},
      {"<down><down><down><down><ret>", 5},  // past the gap in the rows
      {"<up><ret>", 8},                      // wraps from the top to the bottom
      {"<end><down><ret>", 1},               // and from the bottom to the top
      {"<tab><tab><ret>", 3},
      {"<s-tab><ret>", 8},
      {"<end><tab><ret>", 1},
      {"<end><home><ret>", 1},
      {"<right><left><ret>", 1},  // one item per row: the highlight stays
      {"q<ret>", 8},
      {"g<ret>", 6},
      {"B<ret>", 2},
      {"e<ret>", 1, 1},  // no item has it: beep, highlight stays
      {"<f5><ret>", 1, 1},
  };
  for (const NavCase& c : cases) {
    chosen.set("");
    speaker.reset();
    scr.select_field(3);
    ASSERT_TRUE(cycle(c.keys)) << c.keys;
    EXPECT_EQ(scr.completed_field(), 3) << c.keys;
    EXPECT_EQ(scr.menu_choice(), c.choice) << c.keys;
    EXPECT_EQ(beeps(), c.beeps) << c.keys;
  }
}

TEST_F(MenuTest, ChoosingStoresTheItemAndHighlightStartsThere) {
  ASSERT_TRUE(menu("<down><ret>"));
  EXPECT_EQ(chosen.str(), " B " + std::string(29, ' '));
  EXPECT_EQ(scr.last_key(), keys::ENTER);
  EXPECT_FALSE(cycle()) << "the menu is the last field: it comes round again";
  EXPECT_EQ(attr(10, 19), 0x4E) << "on the item chosen last";
  EXPECT_EQ(attr(9, 19), 0x1E);
  EXPECT_EQ(seen(10, 19, 3), " B ");
}

TEST_F(MenuTest, HighlightOnlyWhileTheMenuIsEdited) {
  EXPECT_FALSE(menu("<down>"));
  EXPECT_EQ(attr(10, 19), 0x4E);
  EXPECT_EQ(attr(9, 19), 0x1E);
  ASSERT_TRUE(cycle("<ret>"));  // a fresh cycle: on A again, chosen
  EXPECT_EQ(attr(9, 19), 0x1E);
}

TEST_F(MenuTest, WindowOpensNextToTheChosenItem) {
  ASSERT_TRUE(menu("g<ret>"));
  static constexpr Item win[] = {control(1, 1)};
  static constexpr ScreenDef prompt{12, 50, 0x6F, "WHICH_CL", win};
  auto w = scr.open(prompt);
  EXPECT_EQ(scr.screen_row(), 3) << "row 15 leaves 10 rows below: above it";
  EXPECT_EQ(scr.screen_col(), 22) << "right of the 3-column item at column 19";
}

TEST_F(MenuTest, EscGoesBackOverTheControlFieldToField1) {
  ASSERT_TRUE(menu("<down><esc>"));
  EXPECT_EQ(scr.completed_field(), 1);
  EXPECT_EQ(scr.last_key(), keys::ESC);
  EXPECT_EQ(scr.menu_choice(), 0);
  EXPECT_EQ(chosen.str(), std::string(32, ' '));
}

TEST_F(MenuTest, AlertKeyReturnsChoiceZero) {
  scr.alert(keys::CTRL_ESC);
  ASSERT_TRUE(menu("<down><c-esc>"));
  EXPECT_EQ(scr.completed_field(), 3);
  EXPECT_EQ(scr.last_key(), keys::CTRL_ESC);
  EXPECT_EQ(scr.menu_choice(), 0);
  EXPECT_EQ(chosen.str(), std::string(32, ' '));
}

TEST_F(MenuTest, CompleteAllChoosesTheHighlightedItem) {
  scr.alert(keys::CTRL_ENTER);
  ASSERT_TRUE(menu("<down><down><c-ret>"));
  EXPECT_EQ(scr.menu_choice(), 0);
  scr.store_fields();
  scr.select_field(CURRENT);
  scr.complete_all();
  ASSERT_TRUE(cycle());
  EXPECT_EQ(scr.menu_choice(), 3) << "storing the fields keeps the item the highlight was on";
}

TEST_F(ScreenTest, LetterSearchGoesRoundFromTheNextItem) {
  static constexpr Item items[] = {
      control(1, 1),
      menu(1, 1, {.var = -1, .attr = 0x0141, .count = 4}),
      menu_item(2, 1, "Apple", {.colour = 0x1E, .hl = 0x4E}),
      menu_item(3, 1, " avocado", {.colour = 0x1E, .hl = 0x4E}),
      menu_item(4, 1, "Banana", {.colour = 0x1E, .hl = 0x4E}),
      menu_item(5, 1, "apricot", {.colour = 0x1E, .hl = 0x4E}),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  const NavCase cases[] = {
      {"a<ret>", 2}, {"aa<ret>", 4}, {"aaa<ret>", 1},
      {"b<ret>", 3}, {"bA<ret>", 4}, {"z<ret>", 1, 1},
  };
  for (const NavCase& c : cases) {
    speaker.reset();
    scr.select_field(2);
    ASSERT_TRUE(cycle(c.keys)) << c.keys;
    EXPECT_EQ(scr.menu_choice(), c.choice) << c.keys;
    EXPECT_EQ(beeps(), c.beeps) << c.keys;
  }
}

// A choice field of one row, not wrapping, that shows its value.
constexpr Item kChoiceItems[] = {
    control(1, 1),
    entry(9, 13, {.pic = pic_text(3), .var = -1, .attr = 0x40, .colour = 0x1F, .hl = 0}),
    [] {
      Item i =
          menu(9, 63, {.var = 0, .attr = 0x0041, .count = 4, .help = "TIME_ZON", .colour = 0x1F});
      i.pic = pic_text(1);
      return i;
    }(),
    menu_item(9, 67, "E", {.colour = 0x1C, .hl = 0x41}),
    menu_item(9, 69, "C", {.colour = 0x1C, .hl = 0x41}),
    menu_item(9, 71, "M", {.colour = 0x1C, .hl = 0x41}),
    menu_item(9, 73, "P", {.colour = 0x1C, .hl = 0x41}),
    control(17, 78),
};
constexpr ScreenDef kChoice{25, 80, 0x1F, {}, kChoiceItems};

TEST_F(ScreenTest, ChoiceFieldWithoutWrap) {
  struct Case {
    std::string_view keys;
    int field;  // completed
    int choice;
    const char* value;
  } cases[] = {
      {"<ret>", 3, 2, "C"},  // the highlight starts on the value
      {"<right><right><ret>", 3, 4, "P"},
      {"<right><right><right><ret>", 3, 1, "E"},  // round the row
      {"<left><left><ret>", 3, 4, "P"},
      {"p<ret>", 3, 4, "P"},
      {"<down>", 3, 0, "C"},      // nothing below: forward, no choice
      {"<end><tab>", 3, 0, "C"},  // past the last: forward, no choice
      {"<up><ret>", 2, 0, "C"},   // nothing above: back to field 2
      {"<home><s-tab><ret>", 2, 0, "C"},
  };
  for (const Case& c : cases) {
    Buf<1> zone("C");
    Var vars[] = {zone.var()};
    auto opened = scr.open(kChoice, vars);
    ASSERT_TRUE(cycle());
    ASSERT_TRUE(cycle("<ret>"));
    ASSERT_TRUE(cycle(c.keys)) << c.keys;
    EXPECT_EQ(scr.completed_field(), c.field) << c.keys;
    EXPECT_EQ(scr.menu_choice(), c.choice) << c.keys;
    EXPECT_EQ(zone.str(), c.value) << c.keys;
    EXPECT_EQ(seen(9, 63, 1), c.value) << "the field shows its value";
  }
}

TEST_F(ScreenTest, ChoiceHighlightStartsOnTheValue) {
  Buf<1> zone("M");
  Var vars[] = {zone.var()};
  auto opened = scr.open(kChoice, vars);
  scr.select_field(3);
  EXPECT_FALSE(cycle());
  EXPECT_EQ(attr(9, 71), 0x41);
  EXPECT_EQ(attr(9, 67), 0x1C);
  ASSERT_TRUE(cycle("<ret>"));
  EXPECT_EQ(zone.str(), "M");
  zone.set("X");
  scr.select_field(3);
  ASSERT_TRUE(cycle("<ret>"));
  EXPECT_EQ(zone.str(), "E") << "a value no item has: the first item";
}

}  // namespace
}  // namespace pm::screen::test

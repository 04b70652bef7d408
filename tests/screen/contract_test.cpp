// What every kind of field keeps to, as one table: Enter (or the kind's own completing keys)
// goes forward, Esc in an unchanged field goes back, an alert key ends the field at once with
// what was typed kept, and a complete-all pass passes it without a key. Each case: the keys
// in; the field completed, the last key, the variable and the field's colour out.
#include <array>

#include "fixture.h"
#include "screen/look.h"
#include "screen/page.h"

namespace pm::screen::test {
namespace {

constexpr std::uint8_t kBase = colour(pc::WHITE, pc::BLUE);
constexpr std::uint8_t kItem = colour(pc::YELLOW, pc::BLUE);
constexpr std::uint8_t kLit = colour(pc::YELLOW, pc::RED);

// Field 1 and field 3 are control fields around the field under test (field 2, at row 3,
// column 5); the variable is 8 characters.
constexpr Item kEntry[] = {
    control(1, 1),
    entry(3, 5, {.pic = pic_text(8), .var = 0, .attr = HL_SWAP, .colour = kBase, .hl = kLit}),
    control(1, 2)};
constexpr Item kMenu[] = {control(1, 1), menu(3, 5, {.var = 0, .attr = UNDER_REVERSED, .count = 2}),
                          menu_item(3, 5, " A ", {.colour = kItem, .hl = kLit}),
                          menu_item(4, 5, " B ", {.colour = kItem, .hl = kLit}), control(1, 2)};
constexpr Item kPause[] = {control(1, 1), pause(3, 5, "GO"), control(1, 2)};
constexpr Item kPoint[] = {
    control(1, 1), repeat({.rows = 3, .count = 2}), text(3, 5, "ROW", kBase),
    point(3, 5, {.width = 6, .rows = 1, .attr = UNDER_REVERSED, .colour = kBase}), control(1, 2)};
constexpr Item kTextBox[] = {
    control(1, 1),
    text_box(3, 5,
             {.rows = 2, .cols = 4, .var = 0, .attr = UNDER_REVERSED, .colour = kBase, .hl = kLit}),
    control(1, 2)};

enum Editor { ENTRY, MENU, PAUSE, POINT, TEXT_BOX };
constexpr std::array<ScreenDef, 5> kDefs{{
    {25, 80, kBase, {}, kEntry},
    {25, 80, kBase, {}, kMenu},
    {25, 80, kBase, {}, kPause},
    {25, 80, kBase, {}, kPoint},
    {25, 80, kBase, {}, kTextBox},
}};
// What the variable holds when the screen opens.
constexpr std::array<std::string_view, 5> kStart{"AB", " B ", "", "", "AB  CD"};
// The colour of the field's first cell once it is left; 0: not looked at.
constexpr std::array<std::uint8_t, 5> kLeftColour{kBase, kItem, 0, kBase, kBase};

struct ContractCase {
  const char* name;
  Editor editor;
  std::string_view keys;  // empty: a complete-all pass from the field
  int completed;
  keys::Code last;
  std::string_view value;  // the variable afterwards
  int choice = 0;          // menu_choice()
  int row = 1;             // the bar's row index
};

const ContractCase kCases[] = {
    {"entry enter", ENTRY, "z<ret>", 2, keys::ENTER, "zB"},
    {"entry esc", ENTRY, "<esc>", 1, keys::ESC, "AB"},
    {"entry alert keeps the typing", ENTRY, "z<c-ret>", 2, keys::CTRL_ENTER, "zB"},
    {"entry pass", ENTRY, "", 2, keys::NONE, "AB"},
    {"menu enter", MENU, "<s-tab><ret>", 2, keys::ENTER, " A ", 1},
    {"menu esc", MENU, "<esc>", 1, keys::ESC, " B "},
    {"menu alert chooses nothing", MENU, "<s-tab><c-ret>", 2, keys::CTRL_ENTER, " B ", 0},
    {"menu pass chooses the highlighted item", MENU, "", 2, keys::NONE, " B ", 2},
    {"pause any key", PAUSE, "x", 2, 'x', ""},
    {"pause esc", PAUSE, "<esc>", 1, keys::ESC, ""},
    {"pause alert", PAUSE, "<c-ret>", 2, keys::CTRL_ENTER, ""},
    {"pause pass", PAUSE, "", 2, keys::NONE, ""},
    {"point enter", POINT, "<down><ret>", 2, keys::ENTER, "", 0, 2},
    {"point esc", POINT, "<esc>", 1, keys::ESC, ""},
    {"point alert keeps the row", POINT, "<down><c-ret>", 2, keys::CTRL_ENTER, "", 0, 2},
    {"point pass", POINT, "", 2, keys::NONE, ""},
    {"text box enter on the last line", TEXT_BOX, "z<ret><ret>", 2, keys::ENTER, "zAB CD"},
    {"text box esc", TEXT_BOX, "<esc>", 1, keys::ESC, "AB  CD"},
    {"text box alert keeps the typing", TEXT_BOX, "z<c-ret>", 2, keys::CTRL_ENTER, "zAB CD"},
    {"text box pass", TEXT_BOX, "", 2, keys::NONE, "AB  CD"},
};

void PrintTo(const ContractCase& c, std::ostream* os) {
  *os << c.name;
}

class ContractTest : public ScreenTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(ContractTest, EveryKindOfField) {
  const ContractCase& c = GetParam();
  Buf<8> v(kStart[c.editor]);
  const Var vars[] = {v.var()};
  auto opened = scr.open(kDefs[c.editor], vars);
  scr.clear_alerts();
  scr.alert(keys::CTRL_ENTER);
  scr.select_field(2);
  if (c.keys.empty()) scr.complete_all();
  ASSERT_TRUE(cycle(c.keys));
  EXPECT_EQ(scr.completed_field(), c.completed);
  EXPECT_EQ(scr.last_key(), c.last);
  EXPECT_EQ(keyboard.pending(), 0u) << "the last key ended the field";
  if (c.editor != PAUSE && c.editor != POINT) {
    EXPECT_EQ(v.str(), Buf<8>(c.value).str());
  }
  if (c.editor == MENU) {
    EXPECT_EQ(scr.menu_choice(), c.choice);
  }
  if (c.editor == POINT) {
    EXPECT_EQ(scr.row_index(1), c.row);
  }
  if (kLeftColour[c.editor] != 0) {
    EXPECT_EQ(attr(3, 5), kLeftColour[c.editor]) << "no longer shown as edited";
  }
  EXPECT_FALSE(dpy.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Editors, ContractTest, ::testing::ValuesIn(kCases), case_name);

// A field with nothing to edit completes at once, takes no key and leaves the last key alone.
TEST_F(ScreenTest, AFieldWithNothingToEditCompletesWithoutAKey) {
  static constexpr Item kEmptyMenu[] = {
      control(1, 1), menu(3, 5, {.var = 0, .attr = UNDER_REVERSED, .count = 0}), control(1, 2)};
  static constexpr Item kBlankTable[] = {
      control(1, 1), repeat({.rows = 3}),
      point(3, 5, {.width = 6, .rows = 1, .attr = UNDER_REVERSED, .colour = kBase}), control(1, 2)};
  for (const std::span<const Item> items : {std::span<const Item>(kEmptyMenu), {kBlankTable}}) {
    Buf<8> v;
    const Var vars[] = {v.var()};
    const ScreenDef def{25, 80, kBase, {}, items};
    auto opened = scr.open(def, vars);
    scr.select_field(2);
    ASSERT_TRUE(cycle("x"));
    EXPECT_EQ(scr.completed_field(), 2);
    EXPECT_EQ(keyboard.pending(), 1u);
    keyboard.read_key();
  }
}

// The page loop around the cycle: what each kind of key ends a pass with, and what Ctrl-Enter
// leaves behind (every field stored, a complete-all pass from the current field).
TEST_F(ScreenTest, PagePassEnds) {
  struct Case {
    std::string_view keys;
    int ctrl_enter_field;
    PassEnd end;
    keys::Code last;  // after the pass (0: the pass Ctrl-Enter started has run)
    std::string_view value;
  };
  const Case cases[] = {
      {"z<ret>", 0, PassEnd::Field, keys::ENTER, "zB"},
      {"z<c-esc>", 0, PassEnd::Abandon, keys::CTRL_ESC, "zB"},
      {"z<c-n>", 0, PassEnd::Alert, keys::CTRL_N, "zB"},
      {"z<c-ret>", 0, PassEnd::Completing, keys::NONE, "zB"},
      {"z<c-ret>", 2, PassEnd::Field, keys::CTRL_ENTER, "zB"},
  };
  for (const Case& c : cases) {
    Buf<8> v("AB");
    const Var vars[] = {v.var()};
    auto opened = scr.open(kDefs[ENTRY], vars);
    scr.select_field(2);
    keyboard.type(c.keys);
    EXPECT_EQ(page_pass(scr, {keys::CTRL_N}, c.ctrl_enter_field), c.end) << c.keys;
    EXPECT_EQ(scr.completed_field(), 2) << c.keys;
    if (c.end == PassEnd::Completing) {
      EXPECT_EQ(scr.next_field(), 2) << "the pass starts again at the field Ctrl-Enter was in";
      scr.run_cycle();
      EXPECT_EQ(scr.completed_field(), 2);
    }
    EXPECT_EQ(scr.last_key(), c.last) << c.keys;
    EXPECT_EQ(v.str(), Buf<8>(c.value).str()) << c.keys;
  }
}

}  // namespace
}  // namespace pm::screen::test

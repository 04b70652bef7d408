// Entry field editing: keys, pictures and attributes, as a table.
#include "fixture.h"

namespace pm::screen::test {
namespace {

struct EntryCase {
  const char* name;
  Picture pic;
  std::uint16_t attr;
  std::string_view before;  // the variable when the screen opens
  std::string_view keys;    // typed in the field; must complete it
  std::string_view after;   // the variable afterwards
  int beeps = 0;
};

const EntryCase kCases[] = {
    {"typing", pic_text(8), 0x40, "", "abc<ret>", "abc     "},
    {"upper case as typed", pic_text(8), 0x0240, "", "abc<ret>", "ABC     "},
    {"upper case on entry", pic_text(8), 0x0240, "pen", "<ret>", "PEN     "},
    {"overwrite by default", pic_text(8), 0x40, "ACME", "X<ret>", "XCME    "},
    {"insert after Ins", pic_text(8), 0x40, "ACME", "<ins>X<ret>", "XACME   "},
    {"insert into a full field beeps", pic_text(4), 0x40, "ACME", "<ins>X<ret>", "ACME", 1},
    {"typing past the end beeps", pic_text(4), 0x40, "ACME", "<end>X<ret>", "ACME", 1},
    {"end goes after the text", pic_text(8), 0x40, "AB", "<end>C<ret>", "ABC     "},
    {"home", pic_text(8), 0x40, "ABC", "<end><home>Z<ret>", "ZBC     "},
    {"left and right", pic_text(8), 0x40, "ABC", "<right><right><left>Z<ret>", "AZC     "},
    {"backspace", pic_text(8), 0x40, "ABC", "<right><right><bs><ret>", "AC      "},
    {"backspace at the start beeps", pic_text(8), 0x40, "AB", "<bs><ret>", "AB      ", 1},
    {"del", pic_text(8), 0x40, "ABC", "<del><ret>", "BC      "},
    {"tab to the next multiple of 8", pic_text(20), 0x40, "", "<tab>X<tab>Y<ret>",
     "        X       Y   "},
    {"tab stops at the end", pic_text(12), 0x40, "", "<tab>X<tab>Y<ret>", "        X   ", 1},
    {"shift-tab back to a multiple of 8", pic_text(20), 0x40, "", "<tab><tab><s-tab>X<ret>",
     "        X           "},
    {"left-justify", pic_text(8), 0x0440, "", "  ab<ret>", "ab      "},
    {"no left-justify", pic_text(8), 0x40, "", "  ab<ret>", "  ab    "},
    {"esc after a change restores", pic_text(8), 0x40, "AB", "X<esc><ret>", "AB      "},
    {"unknown keys beep", pic_text(8), 0x40, "AB", "<pgup><f5><ret>", "AB      ", 2},
    {"a pattern takes digits", PIC_PHONE, 0x0E41, "", "5551234567<ret>", "(555) 123-4567"},
    {"a pattern refuses letters", PIC_PHONE, 0x0E41, "", "55a5<ret>", "(555)    -    ", 1},
    {"a pattern backspaces over fixed characters", PIC_PHONE, 0x0E41, "", "5551<bs><bs>9<ret>",
     "(559)    -    "},
    {"a pattern keeps its digits in place", PIC_PHONE, 0x0E41, "(555) 123-4567", "<end><bs>8<ret>",
     "(555) 123-4568"},
    {"a pattern is not left-justified", PIC_ZIP, 0x0E41, "", "<ret>", "     -    "},
    {"the toll-free area code is fixed", PIC_TOLL, 0x0E41, "", "1234567<ret>", "(800) 123-4567"},
    {"a pattern takes a full number only", PIC_TOLL, 0x0E41, "", "12345678<ret>", "(800) 123-4567",
     1},
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryTest : public ScreenTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, Edits) {
  const EntryCase& c = GetParam();
  const Item items[] = {entry(2, 5, c.pic, 0, c.attr, 0x1F, 0x4E)};
  const ScreenDef def{25, 80, 0x1F, {}, items};
  std::string value(c.after.size(), ' ');
  value.replace(0, c.before.size(), c.before);
  const Var vars[] = {var(std::span<char>(value))};
  auto opened = scr.open(def, vars);
  ASSERT_TRUE(cycle(c.keys));
  EXPECT_EQ(value, c.after);
  EXPECT_EQ(beeps(), c.beeps);
  EXPECT_EQ(keyboard.pending(), 0u) << "the last key completed the field";
  EXPECT_EQ(seen(2, 5, static_cast<int>(c.after.size())), c.after) << "shown as stored";
}

INSTANTIATE_TEST_SUITE_P(Keys, EntryTest, ::testing::ValuesIn(kCases), case_name);

TEST_F(ScreenTest, EntryShowsHighlightAndCursorWhileEdited) {
  static constexpr Item items[] = {entry(2, 5, pic_text(6), 0, 0x0C09, 0x00, 0x4E)};
  static constexpr ScreenDef def{12, 50, 0x6F, {}, items};
  Buf<6> v("ab");
  Var vars[] = {v.var()};
  scr.blank();
  auto opened = scr.open(def, vars);
  scr.flush();
  const int row = scr.screen_row() + 1, col = scr.screen_col() + 4;
  EXPECT_EQ(attr(row, col), 0x6F) << "colour from the screen, intense";
  EXPECT_FALSE(cycle("<right>"));
  EXPECT_EQ(attr(row, col), 0x4E) << "explicit highlight while edited";
  EXPECT_EQ(attr(row, col + 5), 0x4E);
  EXPECT_EQ(dpy.cursor_row(), row);
  EXPECT_EQ(dpy.cursor_col(), col + 1);
  EXPECT_TRUE(dpy.cursor_visible());
}

TEST_F(ScreenTest, LongTextScrollsWithinTheField) {
  static constexpr Item items[] = {entry(2, 5, pic_text(4), 0, 0x40, 0x1F, 0x4E)};
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  Buf<10> v;
  Var vars[] = {v.var()};
  auto opened = scr.open(def, vars);
  EXPECT_FALSE(cycle("abcdefg"));
  EXPECT_EQ(seen(2, 5, 4), "efg ");
  EXPECT_EQ(dpy.cursor_col(), 8);
  EXPECT_EQ(seen(2, 9, 1), " ") << "nothing drawn past the field";
  EXPECT_FALSE(cycle("<home>"));
  EXPECT_EQ(seen(2, 5, 4), "abcd");
  EXPECT_EQ(dpy.cursor_col(), 5);
  ASSERT_TRUE(cycle("<ret>"));
  EXPECT_EQ(v.str(), "abcdefg   ");
  EXPECT_EQ(seen(2, 5, 4), "abcd") << "shown from its start once left";
}

}  // namespace
}  // namespace pm::screen::test

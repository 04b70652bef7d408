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

// As the form's toll-free number, with a rule of the test's own: 800 and 888 only.
std::optional<std::string> only_800_888(std::string_view shown) {
  const std::string_view area = shown.substr(1, 3);
  if (area == "800" || area == "888") return std::string(shown);
  return std::nullopt;
}
const Picture kArea{PicKind::Pattern, 14, kTollTokens.tokens, &only_800_888};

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
    // An offered value: the first character typed replaces it; a key that moves or edits
    // first keeps it; Esc offers it again.
    {"offered: typing replaces", pic_text(8), OFFERED | 0x40, "E-MAIL", "zoe<ret>", "zoe     "},
    {"offered: home keeps", pic_text(8), OFFERED | 0x40, "E-MAIL", "<home>zoe<ret>", "zoeAIL  "},
    {"offered: end appends", pic_text(8), OFFERED | 0x40, "E-MAIL", "<end>S<ret>", "E-MAILS "},
    {"offered: right keeps", pic_text(8), OFFERED | 0x40, "E-MAIL", "<right>X<ret>", "EXMAIL  "},
    {"offered: backspace edits", pic_text(8), OFFERED | 0x40, "E-MAIL", "<end><bs><ret>",
     "E-MAI   "},
    {"offered: del edits", pic_text(8), OFFERED | 0x40, "E-MAIL", "<del>X<ret>", "XMAIL   "},
    {"offered: once only", pic_text(8), OFFERED | 0x40, "E-MAIL", "ab<left>c<ret>", "ac      "},
    {"offered again after esc", pic_text(8), OFFERED | 0x40, "E-MAIL", "x<esc>y<ret>", "y       "},
    {"offered: enter keeps", pic_text(8), OFFERED | 0x40, "E-MAIL", "<ret>", "E-MAIL  "},
    {"offered: upper case", pic_text(8), OFFERED | 0x0240, "PEN", "cup<ret>", "CUP     "},
    {"a pattern takes digits", PIC_PHONE, 0x0E41, "", "5551234567<ret>", "(555) 123-4567"},
    {"a pattern refuses letters", PIC_PHONE, 0x0E41, "", "55a5<ret>", "(555)    -    ", 1},
    {"a pattern backspaces over fixed characters", PIC_PHONE, 0x0E41, "", "5551<bs><bs>9<ret>",
     "(559)    -    "},
    {"a pattern keeps its digits in place", PIC_PHONE, 0x0E41, "(555) 123-4567", "<end><bs>8<ret>",
     "(555) 123-4568"},
    {"a pattern is not left-justified", PIC_ZIP, 0x0E41, "", "<ret>", "     -    "},
    {"a pattern takes a full number only", PIC_PHONE, 0x0E41, "", "12345678901<ret>",
     "(123) 456-7890", 1},
    // Upper case takes the code page's capitals too; a letter without one takes its base
    // letter's (â as A).
    {"accented capitals as typed", pic_text(8), 0x0240, "", "caf\x82 \x81\x83<ret>",
     "CAF\x90 \x9A"
     "A "},
    {"accented capitals on entry", pic_text(8), 0x0240, "\x84\x94\x86\x91\xA4\x87", "<ret>",
     "\x8E\x99\x8F\x92\xA5\x80  "},
    // An area code with a default and a rule of its own: the places take digits, a blank
    // value shows the default, a value the rule refuses beeps and keeps the cursor there.
    {"area places take digits", kArea, 0x0E41, "", "8885550123<ret>", "(888) 555-0123"},
    {"a stored area code stays", kArea, 0x0E41, "(888) 555-0101", "<ret>", "(888) 555-0101"},
    {"a blank value shows the default area code", kArea, 0x0E41, "", "<ret>", "(800)    -    "},
    {"a refused value beeps and stays", kArea, 0x0E41, "", "2125550123<ret>888<ret>",
     "(888) 555-0123", 1},
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryTest : public ScreenTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, Edits) {
  const EntryCase& c = GetParam();
  const Item items[] = {
      entry(2, 5, {.pic = c.pic, .var = 0, .attr = c.attr, .colour = 0x1F, .hl = 0x4E})};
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
  static constexpr Item items[] = {
      entry(2, 5, {.pic = pic_text(6), .var = 0, .attr = 0x0C09, .colour = 0x00, .hl = 0x4E})};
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
  static constexpr Item items[] = {
      entry(2, 5, {.pic = pic_text(4), .var = 0, .attr = 0x40, .colour = 0x1F, .hl = 0x4E})};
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

namespace pm::screen::test {
namespace {

// A paste types its first line into the field, cut at the field's width, and is never a key:
// the line breaks, Esc, Del and controls in it do nothing.
TEST_F(ScreenTest, PasteTypesItsFirstLineIntoTheField) {
  const struct {
    const char* name;
    Picture pic;
    std::uint16_t attr;
    std::string_view before;
    std::string_view keys;  // typed before the paste
    std::string paste;
    std::string_view after;
    int beeps = 0;
  } cases[] = {
      {"text", pic_text(8), 0x40, "", "", "abc", "abc     "},
      {"first line only", pic_text(8), 0x40, "", "", "one\r\ntwo\nthree", "one     "},
      {"cut at the width", pic_text(4), 0x40, "", "", "abcdefgh", "abcd"},
      {"upper case", pic_text(8), 0x0240, "", "", "Caf\xc3\xa9", "CAF\x90    "},  // é → É
      {"commands in it are text", pic_text(8), 0x40, "XY", "<end>", "\x1b[A\x7f\x03z", "XY[Az   "},
      // As import writes them: the euro sign as EUR, curly quotes straight; '?' for none.
      {"no code page form", pic_text(8), 0x40, "", "", "1\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d",
       "1EUR \"x\""},
      {"no form at all", pic_text(8), 0x40, "", "", "1\xe4\xb8\xad", "1?      "},
      {"a picture takes the digits", PIC_PHONE, 0x0E41, "", "", "(312) 555-0100\n",
       "(312) 555-0100"},
      {"into an insert", pic_text(8), 0x40, "ACME", "<ins>", "12", "12ACME  "},
      {"nothing to type beeps", pic_text(8), 0x40, "AB", "", "\r\nlater", "AB      ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Item items[] = {
        entry(2, 5, {.pic = c.pic, .var = 0, .attr = c.attr, .colour = 0x1F, .hl = 0x4E})};
    const ScreenDef def{25, 80, 0x1F, {}, items};
    std::string value(c.after.size(), ' ');
    value.replace(0, c.before.size(), c.before);
    const Var vars[] = {var(std::span<char>(value))};
    auto opened = scr.open(def, vars);
    const int beeps_before = beeps();
    keyboard.type(c.keys);
    keyboard.paste(c.paste);
    ASSERT_TRUE(cycle("<ret>"));  // the Enter typed after the paste completes the field
    EXPECT_EQ(value, c.after);
    EXPECT_EQ(beeps() - beeps_before, c.beeps);
    EXPECT_EQ(keyboard.pending(), 0u);
  }
}

}  // namespace
}  // namespace pm::screen::test

// The text box: a 20-line window on a 67-line memo of 76 columns.
#include "fixture.h"

namespace pm::screen::test {
namespace {

constexpr int kCols = 76;
constexpr int kLines = 67;
constexpr Item kItems[] = {
    paint(5, 3, {.rows = 20, .cols = 76, .colour = 0x1F}),
    control(4, 63),
    text_box(5, 3,
             {.rows = 20,
              .cols = 76,
              .var = 0,
              .attr = 0x41,
              .colour = 0x00,
              .hl = 0x00,
              .help = "NOTES"}),
    control(5, 79),
    pause(5, 79),
};
constexpr ScreenDef kNotes{25, 80, 0x1E, "NOTES", kItems};

class TextBoxTest : public ScreenTest {
 protected:
  Buf<kCols * kLines> memo;
  Var vars[1] = {memo.var()};

  std::string line(int n) const {  // 1-based, trailing blanks removed
    std::string s(memo.c + (n - 1) * kCols, kCols);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  void set_line(int n, std::string_view s) {
    for (int i = 0; i < kCols; ++i)
      memo.c[(n - 1) * kCols + i] = i < static_cast<int>(s.size()) ? s[i] : ' ';
  }
};

// Goes to column 1 of the last line and completes the box there.
constexpr std::string_view kFinish = "<c-pgdn><home><ret>";

struct BoxCase {
  const char* name;
  std::vector<std::pair<int, std::string>> before;  // lines of the memo
  std::string keys;                                 // kFinish is added
  std::vector<std::pair<int, std::string>> after;   // lines expected
  int beeps = 0;
};

const BoxCase kBoxCases[] = {
    {"typing", {}, "abc", {{1, "abc"}}},
    {"insert by default", {{1, "XYZ"}}, "ab", {{1, "abXYZ"}}},
    {"overwrite after Ins", {{1, "XYZ"}}, "<ins>ab", {{1, "abZ"}}},
    {"a full line does not take an insert",
     {{1, std::string(76, 'x')}},
     "a",
     {{1, std::string(76, 'x')}},
     1},
    {"the end of the line takes nothing more",
     {},
     "<ins>" + std::string(77, 'y'),
     {{1, std::string(76, 'y')}},
     1},
    {"enter goes to column 1 of the next line", {{2, "old"}}, "a<ret>b", {{1, "a"}, {2, "bold"}}},
    {"tab to multiples of 10", {}, "<tab>x<tab>y", {{1, "          x         y"}}},
    {"shift-tab back", {}, "<tab><tab><tab><s-tab>x", {{1, "                    x"}}},
    {"tab beyond the last multiple beeps",
     {},
     "<tab><tab><tab><tab><tab><tab><tab><tab>x",
     {{1, std::string(70, ' ') + "x"}},
     1},
    {"backspace", {{1, "abc"}}, "<end><bs>", {{1, "ab"}}},
    {"backspace at column 1 beeps", {{1, "abc"}}, "<bs>", {{1, "abc"}}, 1},
    {"del closes the gap", {{1, "abc"}}, "<right><del>", {{1, "ac"}}},
    {"up and down keep the column", {}, "<down><down><right>x<up>y", {{2, "  y"}, {3, " x"}}},
    {"pgdn moves by a window", {}, "<pgdn>x", {{21, "x"}}},
    {"pgdn stops at the last line", {}, "<pgdn><pgdn><pgdn><pgdn>x", {{67, "x"}}},
    {"pgup", {}, "<pgdn><pgdn><pgup>x", {{21, "x"}}},
    {"ctrl-pgdn and ctrl-pgup", {}, "<c-pgdn>x<c-pgup>y", {{1, " y"}, {67, "x"}}},  // column kept
    {"down on the last line elsewhere than column 1 beeps", {}, "<c-pgdn>x<down>", {{67, "x"}}, 1},
    {"enter on the last line first goes to column 1", {}, "<c-pgdn>x<ret>y", {{67, "yx"}}},
    {"esc after changes discards them all",
     {{3, "keep"}},
     "abc<down>def<esc>z",
     {{2, "      z"}, {3, "keep"}}},
};

void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

class BoxKeys : public TextBoxTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxKeys, Edit) {
  const BoxCase& c = GetParam();
  for (const auto& [n, s] : c.before) set_line(n, s);
  auto opened = scr.open(kNotes, vars);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle(c.keys + std::string(kFinish)));
  EXPECT_EQ(scr.completed_field(), 2);
  EXPECT_EQ(scr.last_key(), keys::ENTER);
  EXPECT_EQ(beeps(), c.beeps);
  for (int n = 1; n <= kLines; ++n) {
    std::string want;
    for (const auto& [k, s] : c.after)
      if (k == n) want = s;
    EXPECT_EQ(line(n), want) << "line " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, BoxKeys, ::testing::ValuesIn(kBoxCases), case_name);

// A paste's lines become lines of the box from the cursor on, each cut at the width; nothing
// in it acts as a key.
TEST_F(TextBoxTest, PasteLinesBecomeLines) {
  set_line(2, "old");
  set_line(kLines, "last");
  auto opened = scr.open(kNotes, vars);
  ASSERT_TRUE(cycle());
  keyboard.type("<right><right>");
  keyboard.paste("ab\r\ncd\x1b[A\n\t" + std::string(80, 'w') + "\ne");
  keyboard.type("<c-pgdn><end>");
  keyboard.paste("\r\nmore");  // past the last line: left out, with a beep
  keyboard.type(kFinish);
  EXPECT_TRUE(cycle());
  EXPECT_EQ(line(1), "  ab");
  EXPECT_EQ(line(2), "cd[Aold");
  EXPECT_EQ(line(3), " " + std::string(75, 'w'));
  EXPECT_EQ(line(4), "e");
  EXPECT_EQ(line(kLines), "last");
  EXPECT_EQ(beeps(), 2);  // the cut line and the paste past the end
}

// A box for reading takes no paste either: it beeps and the text stays as it is.
TEST_F(TextBoxTest, ABoxForReadingRefusesAPaste) {
  static constexpr Item kReadItems[] = {
      control(4, 63),
      text_box(5, 3,
               {.rows = 20,
                .cols = 76,
                .var = 0,
                .attr = READ_ONLY | 0x41,
                .colour = 0x00,
                .hl = 0x00,
                .help = "NOTES"}),
      control(5, 79),
  };
  static constexpr ScreenDef kRead{25, 80, 0x1E, "NOTES", kReadItems};
  set_line(1, "old");
  auto opened = scr.open(kRead, vars);
  ASSERT_TRUE(cycle());
  keyboard.paste("new\r\nlines");
  EXPECT_FALSE(cycle());
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(seen(5, 3, 8), "old     ");
  ASSERT_TRUE(cycle("<c-pgdn><ret>"));
  EXPECT_EQ(line(1), "old");
  EXPECT_EQ(line(2), "");
}

TEST_F(TextBoxTest, EscWithoutChangesLeavesBackwards) {
  set_line(1, "notes");
  auto opened = scr.open(kNotes, vars);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("x<bs><esc>"));
  EXPECT_EQ(scr.completed_field(), 1) << "back to the control field";
  EXPECT_EQ(scr.last_key(), keys::ESC);
  EXPECT_EQ(line(1), "notes");
}

TEST_F(TextBoxTest, LongMemoScrollsAndIsWrittenBackWhole) {
  for (int n = 1; n <= kLines; ++n)
    set_line(n, "LINE " + std::to_string(n) + std::string(60, '.') + "|");
  const std::string before = memo.str();
  auto opened = scr.open(kNotes, vars);
  scr.flush();
  EXPECT_EQ(seen(5, 3, 7), "LINE 1.");
  EXPECT_EQ(seen(24, 3, 7), "LINE 20");
  ASSERT_TRUE(cycle());
  dpy.reset_counters();
  std::string downs;
  for (int i = 0; i < 20; ++i) downs += "<down>";
  EXPECT_FALSE(cycle(downs));
  EXPECT_EQ(seen(5, 3, 7), "LINE 2.") << "the window followed the cursor down one line";
  EXPECT_EQ(seen(24, 3, 7), "LINE 21");
  EXPECT_EQ(dpy.cursor_row(), 24);
  EXPECT_EQ(attr(10, 40), 0x71) << "highlighted while edited";
  ASSERT_TRUE(cycle("<c-pgdn><end><bs>!<home><ret>"));
  EXPECT_EQ(seen(5, 3, 7), "LINE 1.") << "shown from the top once left";
  EXPECT_EQ(attr(10, 40), 0x1F);
  std::string expected = before;
  expected[static_cast<std::size_t>((kLines - 1) * kCols + 67)] = '!';  // where '|' was
  EXPECT_EQ(memo.str(), expected);
}

TEST_F(TextBoxTest, WindowAtTheEndOfTheMemo) {
  for (int n = 1; n <= kLines; ++n) set_line(n, "L" + std::to_string(n));
  auto opened = scr.open(kNotes, vars);
  ASSERT_TRUE(cycle());
  EXPECT_FALSE(cycle("<c-pgdn>"));
  EXPECT_EQ(seen(5, 3, 3), "L48");
  EXPECT_EQ(seen(24, 3, 3), "L67");
  EXPECT_FALSE(cycle("<c-pgdn><pgup>"));
  EXPECT_EQ(seen(5, 3, 3), "L28");
  EXPECT_EQ(dpy.cursor_row(), 24);
}

TEST_F(TextBoxTest, AlertKeyStoresTheText) {
  scr.alert(keys::CTRL_ENTER);
  auto opened = scr.open(kNotes, vars);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("new<c-ret>"));
  EXPECT_EQ(scr.completed_field(), 2);
  EXPECT_EQ(line(1), "new");
  scr.select_field(CURRENT);
  scr.complete_all();
  ASSERT_TRUE(cycle());
  EXPECT_EQ(scr.completed_field(), 2) << "a pass goes through without waiting";
  ASSERT_TRUE(cycle());
  EXPECT_EQ(scr.completed_field(), 3);
}

}  // namespace
}  // namespace pm::screen::test

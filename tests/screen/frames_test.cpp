// Frames while keys wait: a key already waiting makes the frame of the key before it stale, so
// only the frame before a wait is sent; what the user must see (a stop, the screen a beep is
// about, the screen before a blocking wait) is sent however many keys wait.
#include "fixture.h"
#include "screen/stop.h"

namespace pm::screen::test {
namespace {

// A display that keeps every frame it was shown (the screen as text at each flush), and a
// speaker that notes the last frame shown when it sounds.
class FrameDisplay final : public platform::Display {
 public:
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) override {
    cells_.put(row, col, ch, attr);
  }
  void set_cursor(int row, int col, bool visible) override { cells_.set_cursor(row, col, visible); }
  void flush() override { frames.push_back(cells_.dump()); }

  std::string row_text(int row, int col, int width) const {
    return cells_.row_text(row, col, width);
  }
  std::vector<std::string> frames;

 private:
  platform::HeadlessDisplay cells_;
};

class FrameSpeaker final : public platform::Speaker {
 public:
  explicit FrameSpeaker(const FrameDisplay& d) : dpy_(d) {}
  void beep() override { heard.push_back(dpy_.frames.empty() ? "" : dpy_.frames.back()); }
  std::vector<std::string> heard;  // the frame on the display at each beep

 private:
  const FrameDisplay& dpy_;
};

class FramesTest : public ::testing::Test {
 protected:
  platform::ScriptedKeyboard keyboard;
  FrameDisplay dpy;
  FrameSpeaker speaker{dpy};
  Screen scr{keyboard, dpy, speaker};

  // An entry field of 8 characters at row 2, column 5; a text on row 10 to stop over.
  const Item items[2] = {
      entry(2, 5, {.pic = pic_text(8), .var = 0, .attr = 0x40, .colour = 0x1F, .hl = 0x4E}),
      text(10, 10, "UNDER THE BOX", 0x1E)};
  const ScreenDef def{25, 80, 0x1F, {}, items};
  std::string value = std::string(8, ' ');
  const Var vars[1] = {var(std::span<char>(value))};

  // Runs cycles until the script ends; the number of frames sent meanwhile.
  std::size_t frames_for(std::string_view keys) {
    dpy.frames.clear();
    keyboard.type(keys);
    try {
      for (;;) scr.run_cycle();
    } catch (const platform::ScriptEnd&) {
    }
    return dpy.frames.size();
  }
  static bool shows(const std::string& frame, std::string_view text) {
    return frame.find(text) != std::string::npos;
  }
};

TEST_F(FramesTest, KeysTypedAheadSendOnlyTheFrameBeforeEachWait) {
  struct Case {
    std::string_view keys;
    std::vector<std::string_view> frames;  // the field in each frame sent
  };
  const Case cases[] = {
      {"abcdef", {"abcdef  "}},                   // one wait, at the end of the script
      {"ab<pause>cd", {"ab      ", "abcd    "}},  // a pause is a wait: its frame goes out
      {"w<pause>x<pause>y<pause>z", {"w       ", "wx      ", "wxy     ", "wxyz    "}},
  };
  for (const Case& c : cases) {
    value = std::string(8, ' ');
    auto opened = scr.open(def, vars);
    scr.flush();  // a screen opened is always shown: the keys below come after it
    ASSERT_EQ(frames_for(c.keys), c.frames.size()) << c.keys;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_TRUE(shows(dpy.frames[i], "    " + std::string(c.frames[i])))
          << c.keys << " frame " << i << "\n"
          << dpy.frames[i];
  }
}

TEST_F(FramesTest, AScreenOpenedOrClosedIsShownWhateverWaits) {
  auto opened = scr.open(def, vars);
  scr.flush();
  dpy.frames.clear();
  keyboard.type("abc");
  static constexpr Item box[] = {text(1, 1, "A WINDOW", 0x4F)};
  static constexpr ScreenDef small{3, 20, 0x4F, {}, box};
  {
    auto window = scr.open(small);
    scr.read_key();
    scr.read_key();  // nothing changed: keys still wait, no frame
  }
  scr.read_key();
  ASSERT_EQ(dpy.frames.size(), 2u);
  EXPECT_TRUE(shows(dpy.frames[0], "A WINDOW")) << dpy.frames[0];
  EXPECT_FALSE(shows(dpy.frames[1], "A WINDOW")) << dpy.frames[1];
}

TEST_F(FramesTest, ABeepShowsTheScreenItIsAbout) {
  auto opened = scr.open(def, vars);
  // The field is full after eight letters: the ninth beeps, with more keys still waiting.
  frames_for(
      "ABCDEFGH"
      "I"
      "<home>xyz");
  ASSERT_EQ(speaker.heard.size(), 1u);
  EXPECT_TRUE(shows(speaker.heard[0], "ABCDEFGH")) << speaker.heard[0];
  EXPECT_TRUE(shows(dpy.frames.back(), "xyzDEFGH")) << "and the last frame follows";
}

TEST_F(FramesTest, AStopIsShownWhateverWaits) {
  auto opened = scr.open(def, vars);
  scr.flush();
  dpy.frames.clear();
  keyboard.type("x<ret>abc");  // a key the stop refuses, the Enter that ends it, and more
  stop(scr, "Error: RECORD NOT AVAILABLE Changing MOK");
  ASSERT_FALSE(dpy.frames.empty());
  EXPECT_TRUE(shows(dpy.frames.front(), "RECORD NOT AVAILABLE")) << dpy.frames.front();
  ASSERT_EQ(speaker.heard.size(), 1u);
  EXPECT_TRUE(shows(speaker.heard[0], "RECORD NOT AVAILABLE")) << "the refused key beeps at it";
  EXPECT_EQ(keyboard.pending(), 3u) << "the stop took only its own keys";
}

}  // namespace
}  // namespace pm::screen::test

// The stop: a box that Enter removes and Esc turns into the end of the program.
#include "screen/stop.h"

#include "fixture.h"

namespace pm::screen::test {
namespace {

static constexpr Item kItems[] = {text(10, 10, "UNDER THE BOX", 0x1E), control(1, 1)};
constexpr ScreenDef kDef{25, 80, 0x1F, {}, kItems};

std::string shown_text(const platform::HeadlessDisplay& d) {
  std::string all;
  for (int r = 1; r <= 25; ++r) all += d.row_text(r) + "\n";
  return all;
}

TEST_F(ScreenTest, StopEnterRestoresTheScreen) {
  auto opened = scr.open(kDef);
  scr.flush();
  const std::string before = shown_text(dpy);
  keyboard.type("x<ret>");
  stop(scr, "Error: RECORD NOT AVAILABLE Changing MOK");
  EXPECT_EQ(beeps(), 1) << "keys other than Enter and Esc beep";
  EXPECT_EQ(keyboard.pending(), 0u);
  scr.flush();
  EXPECT_EQ(shown_text(dpy), before);
  EXPECT_EQ(attr(10, 10), 0x1E);
}

TEST_F(ScreenTest, StopShowsMessageAndPromptInItsColour) {
  scr.set_colour(15, 1);
  scr.blank();
  keyboard.type("");
  EXPECT_THROW(stop(scr, "Cannot Open MOK - Error: FILE NOT FOUND"), platform::ScriptEnd);
  const std::string all = shown_text(dpy);
  EXPECT_NE(all.find("Cannot Open MOK - Error: FILE NOT FOUND"), std::string::npos);
  EXPECT_NE(all.find("Press ENTER to continue or ESC to end the program"), std::string::npos);
  const std::size_t at = all.find("Cannot");
  const int row = static_cast<int>(at / 81) + 1, col = static_cast<int>(at % 81) + 1;
  EXPECT_EQ(attr(row, col), 0x4F);
  EXPECT_FALSE(dpy.cursor_visible());
}

TEST_F(ScreenTest, StopEscEndsTheProgram) {
  keyboard.type("<esc>");
  try {
    stop(scr, "message", 0x4F);
    FAIL() << "Esc returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
}

TEST_F(ScreenTest, StopWrapsALongMessage) {
  const std::string word(30, 'W');
  const std::string message = word + " " + word + " " + word + " " + std::string(100, 'L');
  keyboard.type("<ret>");
  stop(scr, message);
  keyboard.type("");
  EXPECT_THROW(stop(scr, message), platform::ScriptEnd);
  const std::string all = shown_text(dpy);
  EXPECT_NE(all.find(word + " " + word), std::string::npos);
  EXPECT_NE(all.find(std::string(72, 'L')), std::string::npos) << "a word too long is cut";
  EXPECT_NE(all.find(std::string(28, 'L')), std::string::npos);
}

// The idle call of a screen runs while that screen waits for a key on top and uncovered: not
// under a stop or another screen, and never again once it is closed.
TEST_F(ScreenTest, IdleCallsOnlyForItsScreenUncovered) {
  int calls = 0;
  auto opened = scr.open(kDef);
  scr.set_idle(-1, [&] {
    ++calls;
    return true;
  });
  keyboard.wake(3);
  keyboard.type("x");
  scr.read_key();
  EXPECT_EQ(calls, 3);

  keyboard.wake(2);
  keyboard.type("<ret>");
  stop(scr, "Error: RECORD NOT AVAILABLE Changing MOK");
  EXPECT_EQ(calls, 3) << "a stop covers the screen";
  {
    static constexpr Item kOver[] = {text(1, 1, "OVER", 0x1E), control(1, 1)};
    constexpr ScreenDef kOverDef{5, 20, 0x1F, {}, kOver};
    auto over = scr.open(kOverDef);
    keyboard.type("x");
    scr.read_key();
    EXPECT_EQ(calls, 3) << "another screen is on top";
  }
  keyboard.type("x");
  scr.read_key();
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(keyboard.wakes(), 0);
}

TEST_F(ScreenTest, IdleEndsWithItsScreen) {
  int calls = 0;
  {
    auto opened = scr.open(kDef);
    scr.set_idle(-1, [&] {
      ++calls;
      return false;
    });
  }
  auto again = scr.open(kDef);
  keyboard.wake(2);
  keyboard.type("x");
  scr.read_key();
  EXPECT_EQ(calls, 0);
}

// A key the idle call hands over ends the wait at once: the read returns it without taking a
// key from the keyboard or counting one, and the key typed is read next.
TEST_F(ScreenTest, AHandedKeyEndsTheWait) {
  int calls = 0;
  auto opened = scr.open(kDef);
  scr.set_idle(-1, [&] {
    if (++calls == 1) scr.hand_key(keys::NEWS);
    return true;
  });
  keyboard.wake(3);
  keyboard.type("x");
  const std::uint64_t before = scr.keys_read();
  EXPECT_EQ(scr.read_key(), keys::NEWS);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(keyboard.wakes(), 2);
  EXPECT_EQ(scr.keys_read(), before);
  EXPECT_EQ(scr.read_key(), 'x');
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace pm::screen::test

// A screen on headless devices, and helpers to build small definitions and run cycles.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless.h"
#include "screen/def.h"
#include "screen/screen.h"

namespace pm::screen::test {

using namespace std::string_view_literals;

class ScreenTest : public ::testing::Test {
 protected:
  platform::ScriptedKeyboard keyboard;
  platform::HeadlessDisplay dpy;
  platform::CountingSpeaker speaker;
  Screen scr{keyboard, dpy, speaker};

  // Types `keys` and runs one cycle. False when the script ran out inside it; the display then
  // shows what the user saw while the cycle waited.
  bool cycle(std::string_view keys = {}) {
    keyboard.type(keys);
    try {
      scr.run_cycle();
    } catch (const platform::ScriptEnd&) {
      return false;
    }
    scr.flush();
    return true;
  }
  std::string seen(int row, int col, int width) const { return dpy.row_text(row, col, width); }
  std::uint8_t attr(int row, int col) const { return dpy.at(row, col).attr; }
  int beeps() const { return speaker.beeps(); }
};

// The test name of a table case: its `name` with every character but letters and digits as _.
inline constexpr auto case_name = [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
};

// A fixed-width variable with its text.
template <std::size_t N>
struct Buf {
  char c[N];
  explicit Buf(std::string_view s = {}) { set(s); }
  void set(std::string_view s) {
    for (std::size_t i = 0; i < N; ++i) c[i] = i < s.size() ? s[i] : ' ';
  }
  std::string str() const { return std::string(c, N); }
  Var var() { return screen::var(c); }
};

}  // namespace pm::screen::test

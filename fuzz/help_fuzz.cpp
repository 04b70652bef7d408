// The help file reader on any bytes, and the help window drawing what it read: every topic fits
// the window's limits and holds no control bytes, and F1 shows, and a key closes, the window
// whatever the topic holds.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "platform/headless.h"
#include "screen/def.h"
#include "screen/help.h"
#include "screen/screen.h"

namespace {

namespace screen = pm::screen;

constexpr screen::Item kItems[] = {screen::control(1, 1), screen::pause(2, 2)};
constexpr screen::ScreenDef kDef{10, 40, 0x1F, "MAIN", kItems};

const std::string& help_path() {
  static const std::string path = [] {
    char dir[] = "/tmp/promaven-help-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr, "a scratch directory");
    return std::string(dir) + "/MOK.HLP";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A character written in UTF-8 may stand for a glyph below 0x20 (the arrows, U+263A); raw
  // control characters of the file never come through as such.
  const bool ascii_only = std::none_of(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  for (const auto& [key, topic] : screen::parse_help(text)) {
    FUZZ_CHECK(!key.empty(), "a topic has a keyword");
    for (char c : key) FUZZ_CHECK(c < 'a' || c > 'z', "keywords are upper case");
    FUZZ_CHECK(topic.lines.size() <= screen::HELP_MAX_LINES, "a topic fits the window");
    for (const std::string& line : topic.lines) {
      FUZZ_CHECK(line.size() <= screen::HELP_MAX_WIDTH, "a line fits the window");
      if (ascii_only)
        for (char c : line)
          FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "control bytes become blanks");
    }
    if (!topic.lines.empty())
      FUZZ_CHECK(topic.lines.back().find_first_not_of(' ') != std::string::npos,
                 "trailing blank lines are dropped");
  }

  // The same bytes as MOK.HLP, shown by F1 on a small screen.
  std::FILE* f = std::fopen(help_path().c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "the help file can be written");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pm::platform::ScriptedKeyboard keyboard("<f1>x<s-f1>x<ret>");
  pm::platform::HeadlessDisplay display;
  pm::platform::CountingSpeaker speaker;
  screen::Screen scr(keyboard, display, speaker);
  scr.set_help_file(help_path());
  auto opened = scr.open(kDef);
  try {
    scr.run_cycle();  // the control field
    scr.run_cycle();  // the pause field: help, help, then Enter
  } catch (const pm::platform::ScriptEnd&) {
    FUZZ_CHECK(false, "every help window closes on a key");
  }
  FUZZ_CHECK(keyboard.pending() == 0, "every key was taken");
  return 0;
}

// The program's side of a wait for the record file's server: a short wait shows nothing and
// keeps the keys typed ahead; a longer one, or a server that went away, shows a line over the
// current screen and takes the keys typed meanwhile, Ctrl-Esc giving up. A give-up holds for
// every wait until the user presses a key again, so that one Ctrl-Esc brings the program back
// to the user however many round trips the operation had still to make.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/wait.h"
#include "screen/screen.h"

namespace pm {

class ScreenWaiter final : public data::Waiter {
 public:
  // Before this, a statement that is only slow shows nothing.
  static constexpr std::chrono::milliseconds kQuiet{500};

  explicit ScreenWaiter(screen::Screen& scr) : scr_(scr) {}

  bool keep_waiting(const data::WaitInfo& w) override {
    if (gave_up_ && scr_.keys_read() == keys_then_) return false;
    gave_up_ = false;
    if (!w.lost && w.waited < kQuiet) return true;
    const std::string text = w.lost ? "The server at " + shown(w.server, kWidth - kLostWords) +
                                          " is not answering - retrying; Ctrl-Esc to give up"
                                    : "Waiting for the server at " +
                                          shown(w.server, kWidth - kSlowWords) +
                                          "; Ctrl-Esc to give up";
    if (scr_.waiting(text)) return true;
    gave_up_ = true;
    keys_then_ = scr_.keys_read();
    return false;
  }
  void done() override { scr_.end_waiting(); }

 private:
  // The line is one screen row: the host is cut so that how to give up always shows.
  static constexpr std::size_t kWidth = 80;
  static constexpr std::size_t kLostWords =
      std::string_view("The server at  is not answering - retrying; Ctrl-Esc to give up").size();
  static constexpr std::size_t kSlowWords =
      std::string_view("Waiting for the server at ; Ctrl-Esc to give up").size();

  // A host name as the screen can show it: printable ASCII, the rest '?', cut to `room` with
  // "..." at the end of a longer one.
  static std::string shown(const std::string& host, std::size_t room) {
    std::string s;
    for (char c : host) s += c >= 0x20 && c < 0x7F ? c : '?';
    if (s.size() > room) s = s.substr(0, room - 3) + "...";
    return s;
  }

  screen::Screen& scr_;
  bool gave_up_ = false;
  std::uint64_t keys_then_ = 0;
};

}  // namespace pm

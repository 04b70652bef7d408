// The program's side of a wait for the record file's server: a short wait shows nothing and
// keeps the keys typed ahead; a longer one, or a server that went away, shows a line over the
// current screen and takes the keys typed meanwhile, Ctrl-Esc giving up. A give-up holds for
// every wait until the user presses a key again, so that one Ctrl-Esc brings the program back
// to the user however many round trips the operation had still to make.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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
    const std::string server = shown(w.server);
    const std::string text =
        w.lost ? "The server at " + server + " is not answering - retrying; Ctrl-Esc to give up"
               : "Waiting for the server at " + server + "; Ctrl-Esc to give up";
    if (scr_.waiting(text)) return true;
    gave_up_ = true;
    keys_then_ = scr_.keys_read();
    return false;
  }
  void done() override { scr_.end_waiting(); }

 private:
  // A host name as the screen can show it: printable ASCII, the rest '?', cut to fit.
  static std::string shown(const std::string& host) {
    std::string s;
    for (char c : host.substr(0, 30)) s += c >= 0x20 && c < 0x7F ? c : '?';
    return s;
  }

  screen::Screen& scr_;
  bool gave_up_ = false;
  std::uint64_t keys_then_ = 0;
};

}  // namespace pm

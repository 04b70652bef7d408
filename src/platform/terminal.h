// The real terminal: ncursesw for output, our own decoder for input.
//
// One Terminal per process. start() takes over the terminal (alternate screen, raw input,
// keyboard protocols where supported); restore() gives it back exactly as found and is called
// on every way out: the destructor, SIGTERM/SIGHUP/SIGINT, a fatal error, and around
// suspend (SIGTSTP) / resume (SIGCONT). A terminal smaller than 80x25 shows
// "needs 80x25, has WxH" until it is resized.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace pm::platform {

class Terminal final : public Keyboard, public Display, public Speaker {
 public:
  Terminal();
  ~Terminal() override;  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // False (with a message in `error`) when standard input/output is not a usable terminal.
  bool start(std::string* error);
  void restore();

  keys::Code read_key() override;
  keys::Code peek_key() override;
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
  void scroll_hint(int top, int rows, int lines) override;
  void set_cursor(int row, int col, bool visible) override;
  void flush() override;
  void beep() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pm::platform

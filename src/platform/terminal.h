// The real terminal: ncursesw for output, our own decoder for input.
//
// One Terminal per process. start() takes over the terminal (alternate screen, raw input,
// keyboard protocols where supported); restore() gives it back exactly as found and is called
// on every way out: the destructor, SIGTERM/SIGHUP/SIGINT (and the crash signals; the signal
// is then passed on as before), a fatal error, and around suspend (SIGTSTP) / resume
// (SIGCONT), after which everything is drawn afresh. Ctrl-Z, which reaches the program as a key
// because the terminal's signals are off, suspends it the same way and is never passed on.
//
// Size: the 80x25 cells stand at the top left of a terminal of 80x25 or more. A terminal of
// exactly 24 rows shows rows 1-24 and leaves row 25 out (rows() says 24; every full screen has
// only a frame line there). A terminal smaller than 80x24 shows "needs 80×24, has W×H" and how
// to leave until it is resized; meanwhile keys beep and are dropped, as the user cannot see
// what they would do, except Ctrl-C, which ends the program: read_key throws Interrupted.
//
// Keyboard protocols: the kitty protocol (flag 1) when the terminal answers its query before
// the device attributes query, else xterm's modifyOtherKeys level 2; neither on the Linux
// console. Key decoding and the alternate keys are described in decoder.h; a lone Esc counts
// after 50 ms, or ESCDELAY milliseconds when that is set.
//
// The display draws the cells at the top left of the terminal as code page 437 glyphs
// (never a control byte), in 16 foreground and 8 background colours with blink, or with
// bright foregrounds as bold on 8-colour terminals; curses sends only what changed. Without
// colours, or with NO_COLOR set to anything but the empty text, dark backgrounds show as plain
// text and the others reversed, bright foregrounds bold.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace pm::platform {

// Thrown by Terminal::read_key for Ctrl-C pressed while the terminal is too small to show the
// program: the way out that always works. main ends the program as for any other error, the
// record file closed and the terminal restored, with a non-zero status. Not a std::exception,
// so that nothing on the way takes it for a failure to handle.
struct Interrupted {};

class Terminal final : public Keyboard, public Display, public Speaker {
 public:
  Terminal();
  ~Terminal() override;  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // False (with a message in `error`) when standard input/output is not a usable terminal or
  // no UTF-8 locale is available (the user's, else C.UTF-8; only its character type is used).
  bool start(std::string* error);
  // Gives the terminal back; does nothing when it is not taken. start() may follow again.
  void restore();

  // Throws std::runtime_error when the terminal has gone away (its input closed), and
  // std::logic_error before start().
  keys::Code read_key() override;
  // Takes in whatever input has already arrived (never waits) and returns the first key of it
  // without taking that key; 0 when there is none or a sequence is still arriving.
  keys::Code peek_key() override;
  // True at once for input that is still being decoded (a key sequence arriving).
  bool wait_key(int fd, int timeout_ms) override;
  std::string pasted() const override;
  // Each peek is a poll of the input: a label run looks every 10 ms, well within the 50 ms in
  // which a Ctrl-Esc must take effect.
  int poll_interval_ms() const override { return 10; }
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
  void set_cursor(int row, int col, bool visible) override;
  void flush() override;
  int rows() const override;
  void beep() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pm::platform

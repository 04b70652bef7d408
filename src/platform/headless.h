// Headless devices for tests: a scripted keyboard, a display that keeps the cells it was sent,
// a speaker that counts beeps and a printer that captures bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace pm::platform {

// Thrown by ScriptedKeyboard::read_key when the script has no keys left: a test's way of
// stopping the program wherever it waits for input. The screen is flushed before every read
// that finds no key waiting (the end of the script, a pause), so the display shows what the
// user would see at that moment.
struct ScriptEnd : std::runtime_error {
  ScriptEnd() : std::runtime_error("key script exhausted") {}
};

class ScriptedKeyboard final : public Keyboard {
 public:
  ScriptedKeyboard() = default;
  explicit ScriptedKeyboard(std::string_view script) { type(script); }

  // Appends keys in the notation of keys::parse_script ("abc<ret><pause><c-esc>").
  void type(std::string_view script);
  void press(keys::Code code) { queue_.push_back(code); }
  // Appends a paste of `text` (UTF-8, as a terminal sends it).
  void paste(std::string text) {
    queue_.push_back(keys::PASTE);
    pastes_.push_back(std::move(text));
  }
  std::string pasted() const override { return last_paste_; }

  // Takes the next key, skipping pauses; throws ScriptEnd when none is left.
  keys::Code read_key() override;
  // The next key if it comes before any pause; 0 at a pause or at the end of the script.
  keys::Code peek_key() override;

  bool num_lock() const override { return num_lock_; }
  void set_num_lock(bool on) override { num_lock_ = on; }

  // The next `n` waits for a key end without one (wait_key false), as when the watched
  // descriptor is readable; then waits end at once.
  void wake(int n) { wakes_ += n; }
  // The first wait after `keys` keys have been read ends once without one, as if the watched
  // descriptor had become readable just then.
  void wake_after(std::size_t keys) { wake_after_.push_back(keys); }
  bool wait_key(int, int) override {
    if (wakes_ > 0) return (--wakes_, false);
    for (auto it = wake_after_.begin(); it != wake_after_.end(); ++it)
      if (*it <= read_) return (wake_after_.erase(it), false);
    return true;
  }
  int wakes() const { return wakes_; }

  std::size_t pending() const { return queue_.size(); }
  std::size_t keys_read() const { return read_; }

 private:
  std::deque<keys::Code> queue_;
  std::deque<std::string> pastes_;  // the texts of the keys::PASTE codes queued
  std::string last_paste_;
  std::size_t read_ = 0;
  bool num_lock_ = false;
  int wakes_ = 0;
  std::vector<std::size_t> wake_after_;
};

class HeadlessDisplay final : public Display {
 public:
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
  void set_cursor(int row, int col, bool visible) override;
  void flush() override { ++flushes_; }
  int rows() const override { return rows_; }
  // The rows the display says it shows (ROWS or ROWS - 1); every cell is kept either way.
  void set_rows(int rows) { rows_ = rows; }

  const Cell& at(int row, int col) const { return cells_[cell_index(row, col)]; }
  // The characters of one row (80 bytes, code page 437), or of a part of it.
  std::string row_text(int row, int col = 1, int width = COLS) const;
  // The whole screen as 25 lines of UTF-8 text (code page 437 glyphs), '\n' after each.
  std::string dump() const;
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  bool cursor_visible() const { return cursor_visible_; }

  // Counters for tests of output volume.
  std::size_t cells_put() const { return puts_; }
  std::size_t flushes() const { return flushes_; }
  void reset_counters() { puts_ = flushes_ = 0; }

 private:
  CellGrid cells_{};
  int cursor_row_ = 1, cursor_col_ = 1;
  bool cursor_visible_ = false;
  int rows_ = ROWS;
  std::size_t puts_ = 0, flushes_ = 0;
};

class CountingSpeaker final : public Speaker {
 public:
  void beep() override { ++beeps_; }
  int beeps() const { return beeps_; }
  void reset() { beeps_ = 0; }

 private:
  int beeps_ = 0;
};

class CapturePrinter final : public Printer {
 public:
  bool open() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  bool close() override;
  std::string error() const override { return fail_ ? "printer failure (test)" : ""; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return {bytes_.begin(), bytes_.end()}; }
  int jobs() const { return jobs_; }
  bool is_open() const { return open_; }
  // Makes open/write/close fail, for tests of the failure paths.
  void set_failing(bool fail) { fail_ = fail; }

 private:
  std::vector<std::uint8_t> bytes_;
  int jobs_ = 0;
  bool open_ = false;
  bool fail_ = false;
};

}  // namespace pm::platform

#include "platform/headless.h"

#include "platform/cp437.h"

namespace pm::platform {

void ScriptedKeyboard::type(std::string_view script) {
  for (keys::Code c : keys::parse_script(script)) queue_.push_back(c);
}

keys::Code ScriptedKeyboard::read_key() {
  while (!queue_.empty() && queue_.front() == keys::PAUSE) queue_.pop_front();
  if (queue_.empty()) throw ScriptEnd();
  keys::Code c = queue_.front();
  queue_.pop_front();
  ++read_;
  return c;
}

keys::Code ScriptedKeyboard::peek_key() {
  if (queue_.empty() || queue_.front() == keys::PAUSE) return keys::NONE;
  return queue_.front();
}

void HeadlessDisplay::put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > ROWS || col < 1 || col > COLS) return;
  cells_[cell_index(row, col)] = Cell{ch, attr};
  ++puts_;
}

void HeadlessDisplay::set_cursor(int row, int col, bool visible) {
  cursor_row_ = row;
  cursor_col_ = col;
  cursor_visible_ = visible;
}

std::string HeadlessDisplay::row_text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c <= COLS; ++c)
    out.push_back(static_cast<char>(at(row, c).ch));
  return out;
}

std::string HeadlessDisplay::dump() const {
  std::string out;
  for (int r = 1; r <= ROWS; ++r) {
    out += cp437::to_utf8(row_text(r));
    out.push_back('\n');
  }
  return out;
}

bool CapturePrinter::open() {
  if (fail_) return false;
  open_ = true;
  ++jobs_;
  return true;
}

bool CapturePrinter::write(std::span<const std::uint8_t> bytes) {
  if (fail_) return false;
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

bool CapturePrinter::close() {
  open_ = false;
  return !fail_;
}

}  // namespace pm::platform

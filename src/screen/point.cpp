// The highlight bar: a point field inside a repeat group, one occurrence of the group per row.
//
// A row is blank when every cell under the bar is a blank. On entry the bar goes to the
// group's index (row 1 when outside 1..rows), or to the first row with data; with no such row
// it completes at once without a key. Up/Down move a row, completing with that key on the
// first/last row; Tab and Right move like Down, Shift-Tab and Left like Up but leave the bar
// backwards on the first row; Home goes to the first row, End to the last; a move that lands
// on a blank row repeats, so blank rows are passed over. Esc leaves backwards. Enter,
// Backspace, PgUp, PgDn, Ins, Del, Ctrl-PgUp, Ctrl-PgDn, a paste, alert keys and codes 32-255
// complete the bar where it stands; other keys beep. Leaving writes the row back into the index.
#include <algorithm>

#include "screen/editor.h"

namespace pm::screen {

namespace {

// Keys that complete the bar at once, with the row they were pressed on.
bool completes_bar(keys::Code k) {
  switch (k) {
    case keys::ENTER:
    case keys::BACKSPACE:
    case keys::PGUP:
    case keys::PGDN:
    case keys::INS:
    case keys::DEL:
    case keys::CTRL_PGUP:
    case keys::CTRL_PGDN:
    case keys::PASTE:  // for the one who owns the bar to take or refuse
      return true;
    default:
      return k >= 32 && k <= 255;
  }
}

}  // namespace

// A row is blank when every cell under its bar is a blank.
bool PointEditor::blank(int index) const {
  const int r = f.abs_row(item(), index - 1), c = f.abs_col(item(), index - 1);
  for (int dr = 0; dr < height_; ++dr)
    for (int dc = 0; dc < width_; ++dc)
      if (kWholeScreen.contains(r + dr, c + dc) && m.buf.at(r + dr, c + dc).ch != ' ') return false;
  return true;
}

Next PointEditor::begin() {
  const Item& it = def();
  const ItemInfo& info = f.info[item()];
  group_ = info.group;
  rows_ = info.count;
  height_ = std::max<int>(1, it.rows);
  width_ = it.cols;

  index_ = group_ >= 0 ? f.group_index[group_] : 1;
  if (index_ < 1 || index_ > rows_) index_ = 1;
  if (blank(index_)) {
    int first = 1;
    while (first <= rows_ && blank(first)) ++first;
    if (first > rows_) {
      // Nothing to point at: the bar completes at once, without a key.
      if (group_ >= 0) f.group_index[group_] = index_;
      return Next::Forward;
    }
    index_ = first;
  }
  return Next::Stay;
}

// The cells under the bar keep their own colours; the bar lends them its highlight.
void PointEditor::unlight() {
  if (lit_ == 0) return;
  const int r = f.abs_row(item(), lit_ - 1), c = f.abs_col(item(), lit_ - 1);
  std::size_t i = 0;
  for (int dr = 0; dr < height_; ++dr)
    for (int dc = 0; dc < width_; ++dc, ++i)
      if (kWholeScreen.contains(r + dr, c + dc)) m.buf.at(r + dr, c + dc).attr = under_[i];
  lit_ = 0;
}

void PointEditor::show() {
  if (lit_ == index_) return;
  unlight();
  const int r = f.abs_row(item(), index_ - 1), c = f.abs_col(item(), index_ - 1);
  const std::uint8_t hl = f.info[item()].hl[index_ - 1];
  under_.clear();
  for (int dr = 0; dr < height_; ++dr)
    for (int dc = 0; dc < width_; ++dc) {
      const bool in = kWholeScreen.contains(r + dr, c + dc);
      under_.push_back(in ? m.buf.at(r + dr, c + dc).attr : 0);
      if (in) m.buf.at(r + dr, c + dc).attr = hl;
    }
  lit_ = index_;
  m.anchor = {r, c, width_};
}

void PointEditor::finish(Next) {
  unlight();
  if (group_ >= 0) f.group_index[group_] = index_;
}

Next PointEditor::step(int dir, bool back_at_top) {
  for (;;) {
    if (dir < 0 && index_ == 1) return back_at_top ? Next::Back : Next::Forward;
    if (dir > 0 && index_ == rows_) return Next::Forward;
    index_ += dir;
    if (!blank(index_)) return Next::Stay;
  }
}

Next PointEditor::key(keys::Code key) {
  switch (key) {
    case keys::UP:
      return step(-1, false);
    case keys::DOWN:
    case keys::TAB:
    case keys::RIGHT:
      return step(+1, false);
    case keys::SHIFT_TAB:
    case keys::LEFT:
      return step(-1, true);
    case keys::HOME:
      index_ = 1;
      return blank(index_) ? step(+1, false) : Next::Stay;
    case keys::END:
      index_ = rows_;
      return blank(index_) ? step(-1, true) : Next::Stay;
    case keys::ESC:
      return Next::Back;
    default:
      if (completes_bar(key)) return Next::Forward;
      m.beep();
      return Next::Stay;
  }
}

}  // namespace pm::screen

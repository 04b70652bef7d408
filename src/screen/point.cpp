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

#include "screen/impl.h"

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

Move Screen::Impl::edit_point(Frame& f, int field) {
  const int item = f.fields[field - 1].item;
  const Item& it = f.items[item];
  const int group = f.info[item].group;
  const int rows = f.info[item].count;
  const int height = std::max<int>(1, it.rows);
  const int width = it.cols;

  // A row is blank when every cell under its bar is a blank.
  auto blank = [&](int index) {
    const int r = f.abs_row(item, index - 1), c = f.abs_col(item, index - 1);
    for (int dr = 0; dr < height; ++dr)
      for (int dc = 0; dc < width; ++dc)
        if (kWholeScreen.contains(r + dr, c + dc) && buf.at(r + dr, c + dc).ch != ' ') return false;
    return true;
  };

  int index = group >= 0 ? f.group_index[group] : 1;
  if (index < 1 || index > rows) index = 1;
  if (blank(index)) {
    int first = 1;
    while (first <= rows && blank(first)) ++first;
    if (first > rows) {
      // Nothing to point at: the bar completes at once, without a key.
      if (group >= 0) f.group_index[group] = index;
      return Move::Forward;
    }
    index = first;
  }

  // The cells under the bar keep their own colours; the bar lends them its highlight.
  std::vector<std::uint8_t> under;
  int lit = 0;
  auto unlight = [&] {
    if (lit == 0) return;
    const int r = f.abs_row(item, lit - 1), c = f.abs_col(item, lit - 1);
    std::size_t i = 0;
    for (int dr = 0; dr < height; ++dr)
      for (int dc = 0; dc < width; ++dc, ++i)
        if (kWholeScreen.contains(r + dr, c + dc)) buf.at(r + dr, c + dc).attr = under[i];
    lit = 0;
  };
  auto light = [&] {
    if (lit == index) return;
    unlight();
    const int r = f.abs_row(item, index - 1), c = f.abs_col(item, index - 1);
    under.clear();
    for (int dr = 0; dr < height; ++dr)
      for (int dc = 0; dc < width; ++dc) {
        const bool in = kWholeScreen.contains(r + dr, c + dc);
        under.push_back(in ? buf.at(r + dr, c + dc).attr : 0);
        if (in) buf.at(r + dr, c + dc).attr = f.info[item].hl[static_cast<std::size_t>(index - 1)];
      }
    lit = index;
    anchor = {r, c, width};
  };
  auto leave = [&](Move m, keys::Code key) {
    unlight();
    if (group >= 0) f.group_index[group] = index;
    last_key = key;
    return m;
  };
  // Moves one row at a time, over blank rows, until a row with data; at the first or last row
  // the bar completes (forward, or backward where `back_at_top`).
  enum class Step { Moved, Done };
  Move done = Move::Forward;
  auto step = [&](int dir, bool back_at_top) {
    for (;;) {
      if (dir < 0 && index == 1) {
        done = back_at_top ? Move::Backward : Move::Forward;
        return Step::Done;
      }
      if (dir > 0 && index == rows) {
        done = Move::Forward;
        return Step::Done;
      }
      index += dir;
      if (!blank(index)) return Step::Moved;
    }
  };

  for (;;) {
    light();
    if (f.pass) return leave(Move::Forward, keys::NONE);
    const keys::Code key = field_key(f, field);
    if (is_alert(key)) return leave(Move::Forward, key);
    Step s = Step::Moved;
    switch (key) {
      case keys::UP:
        s = step(-1, false);
        break;
      case keys::DOWN:
      case keys::TAB:
      case keys::RIGHT:
        s = step(+1, false);
        break;
      case keys::SHIFT_TAB:
      case keys::LEFT:
        s = step(-1, true);
        break;
      case keys::HOME:
        index = 1;
        if (blank(index)) s = step(+1, false);
        break;
      case keys::END:
        index = rows;
        if (blank(index)) s = step(-1, true);
        break;
      case keys::ESC:
        return leave(Move::Backward, key);
      default:
        if (completes_bar(key)) return leave(Move::Forward, key);
        beep();
        break;
    }
    if (s == Step::Done) return leave(done, key);
  }
}

}  // namespace pm::screen

// The text box: a window of `rows` lines on a memo laid out as lines of `cols` characters.
//
// Keys: characters go in at the cursor (insert or overwrite, Ins switches); Backspace and Del
// delete within the line; the cursor keys, Home and End move; PgUp/PgDn move by a window,
// Ctrl-PgUp/Ctrl-PgDn to the first and last line; Tab/Shift-Tab to the next/previous multiple
// of 10 columns. Enter goes to column 1 of the next line; on the last line it goes to column 1
// and, there, completes the box; Down on the last line completes it at column 1 and beeps
// elsewhere. Esc after changes discards them all and stays; Esc without changes leaves
// backwards. A character that the line or the memo cannot take beeps. A box for reading only
// (READ_ONLY) beeps at every key that would change the text or the typing mode: characters,
// Backspace, Del and Ins.
#include <algorithm>

#include "screen/impl.h"

namespace pm::screen {

Move Screen::Impl::edit_text_box(Frame& f, int field) {
  FieldState& fs = f.fields[field - 1];
  const int item = fs.item;
  const Item& it = f.items[item];
  const int cols = std::max<int>(1, it.cols);
  const int rows = std::max<int>(1, it.rows);
  const int lines = std::max<int>(1, static_cast<int>(fs.value.size()) / cols);
  const Var* v = f.var_of(item);
  const int limit = v ? std::min<int>(v->width, static_cast<int>(fs.value.size()))
                      : static_cast<int>(fs.value.size());
  const int row0 = f.abs_row(item), col0 = f.abs_col(item);
  const std::uint8_t hl = f.info[item].hl[0];
  const std::string start = fs.value;

  int line = 0, col = 0, top = 0;
  auto at = [&](int l, int c) -> char& { return fs.value[static_cast<std::size_t>(l * cols + c)]; };
  // Columns of line `l` that belong to the memo (the last line may be shorter).
  auto usable = [&](int l) { return std::clamp(limit - l * cols, 0, cols); };
  auto fit = [&] {
    if (line < top) top = line;
    if (line >= top + rows) top = line - rows + 1;
    top = std::clamp(top, 0, std::max(lines - rows, 0));
  };
  auto draw = [&] {
    for (int r = 0; r < rows; ++r) {
      std::string text(static_cast<std::size_t>(cols), ' ');
      if (top + r < lines)
        text = fs.value.substr(static_cast<std::size_t>((top + r) * cols),
                               static_cast<std::size_t>(cols));
      draw_plain(row0 + r, col0, text, hl, f.area);
    }
    edit_cursor = CursorState{row0 + line - top, std::min(col0 + col, COLS), true};
    anchor = {row0 + line - top, col0, cols};  // help opens next to the cursor's line
  };
  auto leave = [&](Move m, keys::Code key, bool keep) {
    if (keep) store_field(f, field);
    show_field(f, field, false);
    edit_cursor.reset();
    last_key = key;
    return m;
  };

  int shown_top = -1;
  for (;;) {
    fit();
    // Moving the window by one line lets the terminal scroll instead of repainting it.
    if (shown_top >= 0 && std::abs(top - shown_top) == 1)
      scroll({row0, col0, rows, cols}, top - shown_top, hl);
    draw();
    shown_top = top;
    if (f.pass) return leave(Move::Forward, keys::NONE, true);
    const keys::Code key = field_key(f, field);
    if (is_alert(key)) return leave(Move::Forward, key, true);
    const bool last = line == lines - 1;
    if ((it.attr & READ_ONLY) && (keys::is_char(key) || key == keys::BACKSPACE ||
                                  key == keys::DEL || key == keys::INS)) {
      beep();
      continue;
    }
    switch (key) {
      case keys::ESC:
        if (fs.value == start) return leave(Move::Backward, key, false);
        fs.value = start;
        break;
      case keys::ENTER:
        if (last && col == 0) return leave(Move::Forward, key, true);
        if (!last) ++line;
        col = 0;
        break;
      case keys::DOWN:
        if (last) {
          if (col == 0) return leave(Move::Forward, key, true);
          beep();
        } else {
          ++line;
        }
        break;
      case keys::UP:
        if (line > 0)
          --line;
        else
          beep();
        break;
      case keys::LEFT:
        if (col > 0)
          --col;
        else
          beep();
        break;
      case keys::RIGHT:
        if (col < cols)
          ++col;
        else
          beep();
        break;
      case keys::HOME:
        col = 0;
        break;
      case keys::END: {
        int e = usable(line);
        while (e > 0 && at(line, e - 1) == ' ') --e;
        col = e;
        break;
      }
      case keys::PGUP:
        line = std::max(line - rows, 0);
        top = std::max(top - rows, 0);
        break;
      case keys::PGDN:
        line = std::min(line + rows, lines - 1);
        top = std::min(top + rows, std::max(lines - rows, 0));
        break;
      case keys::CTRL_PGUP:
        line = 0;
        break;
      case keys::CTRL_PGDN:
        line = lines - 1;
        break;
      case keys::TAB: {
        const int t = (col / 10 + 1) * 10;
        if (t < usable(line))
          col = t;
        else
          beep();
        break;
      }
      case keys::SHIFT_TAB:
        if (col > 0)
          col = (col - 1) / 10 * 10;
        else
          beep();
        break;
      case keys::BACKSPACE:
      case keys::DEL: {
        if (key == keys::BACKSPACE) {
          if (col == 0) {
            beep();
            break;
          }
          --col;
        }
        const int n = usable(line);
        if (col >= n) {
          beep();
          break;
        }
        for (int c = col; c + 1 < n; ++c) at(line, c) = at(line, c + 1);
        at(line, n - 1) = ' ';
        break;
      }
      case keys::INS:
        box_insert = !box_insert;
        break;
      default: {
        const int n = usable(line);
        if (!keys::is_char(key) || col >= n || (box_insert && at(line, n - 1) != ' ')) {
          beep();
          break;
        }
        if (box_insert)
          for (int c = n - 1; c > col; --c) at(line, c) = at(line, c - 1);
        at(line, col++) = static_cast<char>(key);
        break;
      }
    }
  }
}

}  // namespace pm::screen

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

#include "screen/editor.h"

namespace pm::screen {

Next TextBoxEditor::begin() {
  const FieldState& fs = state();
  const Item& it = def();
  cols_ = std::max<int>(1, it.cols);
  rows_ = std::max<int>(1, it.rows);
  lines_ = std::max<int>(1, static_cast<int>(fs.value.size()) / cols_);
  const Var* v = f.var_of(item());
  limit_ = v ? std::min<int>(v->width, static_cast<int>(fs.value.size()))
             : static_cast<int>(fs.value.size());
  row0_ = f.abs_row(item());
  col0_ = f.abs_col(item());
  hl_ = f.info[item()].hl[0];
  start_ = fs.value;
  return Next::Stay;
}

// Columns of line `l` that belong to the memo (the last line may be shorter).
int TextBoxEditor::usable(int l) const {
  return std::clamp(limit_ - l * cols_, 0, cols_);
}

void TextBoxEditor::show() {
  const std::string& value = state().value;
  if (line_ < top_) top_ = line_;
  if (line_ >= top_ + rows_) top_ = line_ - rows_ + 1;
  top_ = std::clamp(top_, 0, std::max(lines_ - rows_, 0));
  // Moving the window by one line lets the terminal scroll instead of repainting it.
  if (shown_top_ >= 0 && std::abs(top_ - shown_top_) == 1)
    m.scroll({row0_, col0_, rows_, cols_}, top_ - shown_top_, hl_);
  for (int r = 0; r < rows_; ++r) {
    std::string text(to_size(cols_), ' ');
    if (top_ + r < lines_) text = value.substr(to_size((top_ + r) * cols_), to_size(cols_));
    m.draw_plain(row0_ + r, col0_, text, hl_, f.area);
  }
  m.edit_cursor = CursorState{row0_ + line_ - top_, std::min(col0_ + col_, COLS), true};
  m.anchor = {row0_ + line_ - top_, col0_, cols_};  // help opens next to the cursor's line
  shown_top_ = top_;
}

void TextBoxEditor::finish(Next way) {
  if (way == Next::Forward) m.store_field(f, field);
  m.show_field(f, field, false);
  m.edit_cursor.reset();
}

Next TextBoxEditor::key(keys::Code key) {
  std::string& value = state().value;
  const bool last = line_ == lines_ - 1;
  if ((def().attr & READ_ONLY) && (keys::is_char(key) || key == keys::BACKSPACE ||
                                   key == keys::DEL || key == keys::INS || key == keys::PASTE)) {
    m.beep();
    return Next::Stay;
  }
  switch (key) {
    case keys::ESC:
      if (value == start_) return Next::Back;
      value = start_;
      break;
    case keys::ENTER:
      if (last && col_ == 0) return Next::Forward;
      if (!last) ++line_;
      col_ = 0;
      break;
    case keys::DOWN:
      if (last) {
        if (col_ == 0) return Next::Forward;
        m.beep();
      } else {
        ++line_;
      }
      break;
    case keys::UP:
      if (line_ > 0)
        --line_;
      else
        m.beep();
      break;
    case keys::LEFT:
      if (col_ > 0)
        --col_;
      else
        m.beep();
      break;
    case keys::RIGHT:
      if (col_ < cols_)
        ++col_;
      else
        m.beep();
      break;
    case keys::HOME:
      col_ = 0;
      break;
    case keys::END: {
      int e = usable(line_);
      while (e > 0 && at(line_, e - 1) == ' ') --e;
      col_ = e;
      break;
    }
    case keys::PGUP:
      line_ = std::max(line_ - rows_, 0);
      top_ = std::max(top_ - rows_, 0);
      break;
    case keys::PGDN:
      line_ = std::min(line_ + rows_, lines_ - 1);
      top_ = std::min(top_ + rows_, std::max(lines_ - rows_, 0));
      break;
    case keys::CTRL_PGUP:
      line_ = 0;
      break;
    case keys::CTRL_PGDN:
      line_ = lines_ - 1;
      break;
    case keys::TAB: {
      const int t = (col_ / 10 + 1) * 10;
      if (t < usable(line_))
        col_ = t;
      else
        m.beep();
      break;
    }
    case keys::SHIFT_TAB:
      if (col_ > 0)
        col_ = (col_ - 1) / 10 * 10;
      else
        m.beep();
      break;
    case keys::BACKSPACE:
      if (col_ == 0) {
        m.beep();
        break;
      }
      --col_;
      erase();
      break;
    case keys::DEL:
      erase();
      break;
    case keys::INS:
      m.box_insert = !m.box_insert;
      break;
    case keys::PASTE:
      if (!paste()) m.beep();
      break;
    default:
      if (!keys::is_char(key) || !type(static_cast<char>(key))) m.beep();
      break;
  }
  return Next::Stay;
}

// A paste: its lines become lines from the cursor on, each cut at the box's width; what goes
// past the last line is left out. False when anything was cut or left out.
bool TextBoxEditor::paste() {
  const std::vector<std::string> pasted = paste_lines(m.keyboard.pasted());
  bool whole = true;
  for (std::size_t k = 0; k < pasted.size(); ++k) {
    if (k > 0) {
      if (line_ == lines_ - 1) return false;
      ++line_;
      col_ = 0;
    }
    // A line too long for the box is cut; the lines after it still come.
    for (char c : pasted[k]) {
      if (!type(c)) {
        whole = false;
        break;
      }
    }
  }
  return whole;
}

// Deletes the character at the cursor within its line.
void TextBoxEditor::erase() {
  const int n = usable(line_);
  if (col_ >= n) {
    m.beep();
    return;
  }
  for (int c = col_; c + 1 < n; ++c) at(line_, c) = at(line_, c + 1);
  at(line_, n - 1) = ' ';
}

// A character at the cursor: inserted or written over.
bool TextBoxEditor::type(char ch) {
  const int n = usable(line_);
  if (col_ >= n || (m.box_insert && at(line_, n - 1) != ' ')) return false;
  if (m.box_insert)
    for (int c = n - 1; c > col_; --c) at(line_, c) = at(line_, c - 1);
  at(line_, col_++) = ch;
  return true;
}

}  // namespace pm::screen

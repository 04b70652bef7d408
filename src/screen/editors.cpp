// The field editors of the cycle: entry fields, menus and pause fields. (The highlight bar and
// the text box have files of their own.)
#include <algorithm>
#include <cstdlib>

#include "base/case.h"
#include "base/fixed.h"
#include "screen/impl.h"

namespace pm::screen {

namespace {

// Number lock on while a field with the attribute is edited, the old state back afterwards
// (also when the edit ends by an exception).
class NumLockGuard {
 public:
  NumLockGuard(platform::Keyboard& k, bool active) : k_(k), active_(active) {
    if (!active_) return;
    before_ = k_.num_lock();
    k_.set_num_lock(true);
  }
  ~NumLockGuard() {
    if (active_) k_.set_num_lock(before_);
  }
  NumLockGuard(const NumLockGuard&) = delete;
  NumLockGuard& operator=(const NumLockGuard&) = delete;

 private:
  platform::Keyboard& k_;
  bool active_;
  bool before_ = false;
};

// The positions of an entry value the user types into: every position of a text, the digit
// places of a pattern (its fixed characters are skipped).
struct Slots {
  std::string& v;
  std::vector<int> at;
  int size() const { return static_cast<int>(at.size()); }
  char get(int i) const { return v[static_cast<std::size_t>(at[static_cast<std::size_t>(i)])]; }
  void set(int i, char c) { v[static_cast<std::size_t>(at[static_cast<std::size_t>(i)])] = c; }
  void erase(int i) {
    for (int k = i; k + 1 < size(); ++k) set(k, get(k + 1));
    if (size() > 0) set(size() - 1, ' ');
  }
  // False when the last place is taken: inserting would push a character out.
  bool insert(int i, char c) {
    if (size() == 0 || get(size() - 1) != ' ') return false;
    for (int k = size() - 1; k > i; --k) set(k, get(k - 1));
    set(i, c);
    return true;
  }
  // The place after the last non-blank one.
  int end() const {
    int e = size();
    while (e > 0 && get(e - 1) == ' ') --e;
    return e;
  }
};

}  // namespace

keys::Code Screen::Impl::field_key(Frame& f, int field) {
  for (;;) {
    const keys::Code k = read_key();
    if (!is_alert(k) && (k == keys::F1 || k == keys::SHIFT_F1)) {
      show_help(f, field);
      continue;
    }
    return k;
  }
}

Move Screen::Impl::edit(Frame& f, int field) {
  FieldState& fs = f.fields[field - 1];
  const Item& it = f.items[fs.item];
  if (it.kind == Kind::Entry && it.pic.kind == PicKind::None) return Move::Forward;  // control
  fs.visited = true;
  switch (it.kind) {
    case Kind::Entry:
      return edit_entry(f, field);
    case Kind::Menu:
      return edit_menu(f, field);
    case Kind::Pause:
      return edit_pause(f, field);
    case Kind::Point:
      return edit_point(f, field);
    case Kind::TextBox:
      return edit_text_box(f, field);
    default:
      return Move::Forward;
  }
}

Move Screen::Impl::edit_entry(Frame& f, int field) {
  FieldState& fs = f.fields[field - 1];
  const int item = fs.item;
  const Item& it = f.items[item];
  const Picture& pic = it.pic;
  const bool pattern = pic.kind == PicKind::Pattern;
  const bool digits_only = pattern || pic.kind == PicKind::Number;

  Slots slots{fs.value, {}};
  for (int i = 0; i < static_cast<int>(fs.value.size()); ++i)
    if (!pattern ||
        (i < static_cast<int>(pic.tokens.size()) && (pic.tokens[i].code & 0x0F) == TOKEN_DIGIT))
      slots.at.push_back(i);
  if (slots.size() == 0) return Move::Forward;  // nothing to type into

  const std::string before = fs.value;  // what Up and Esc in an unchanged field put back
  if ((it.attr & UPPER) && !pattern)
    upper_field(fs.value);
  const std::string start = fs.value;  // what Esc in a changed field puts back

  NumLockGuard lock(keyboard, lock_keys && (it.attr & NUM_LOCK));
  const int row = f.abs_row(item), col = f.abs_col(item);
  const int width =
      std::max(pattern ? static_cast<int>(fs.value.size()) : static_cast<int>(pic.width), 1);
  const int length = static_cast<int>(fs.value.size());
  anchor = {row, col, width};

  int pos = 0;  // slot index; size() means after the last one
  int offset = 0;
  auto draw = [&] {
    const int at =
        pos < slots.size() ? slots.at[static_cast<std::size_t>(pos)] : slots.at.back() + 1;
    if (at < offset) offset = at;
    if (at >= offset + width) offset = at - width + 1;
    offset = std::clamp(offset, 0, std::max(length - width, 0));
    std::string shown =
        fs.value.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(width));
    shown.resize(static_cast<std::size_t>(width), ' ');
    draw_plain(row, col, shown, f.info[item].hl[0], f.area);
    edit_cursor = CursorState{row, std::min(col + at - offset, COLS), true};
  };
  auto leave = [&](Move m, keys::Code key) {
    show_field(f, field, false);
    edit_cursor.reset();
    last_key = key;
    return m;
  };
  // Completion: the attributes, then the value goes to the variable. False when a required
  // field is blank; the field then stays and a running pass stops here.
  auto complete = [&](bool check_required) {
    if ((it.attr & LEFT_JUSTIFY) && !pattern) {
      const std::size_t first = fs.value.find_first_not_of(' ');
      const std::string rest = first == std::string::npos ? "" : fs.value.substr(first);
      fs.value = rest + std::string(fs.value.size() - rest.size(), ' ');
    }
    if (check_required && (it.attr & REQUIRED) && is_blank_value(pic, fs.value)) {
      f.pass = false;
      beep();
      pos = 0;
      return false;
    }
    store_field(f, field);
    return true;
  };

  for (;;) {
    draw();
    if (f.pass) {
      if (complete(true)) return leave(Move::Forward, keys::NONE);
      continue;
    }
    const keys::Code key = field_key(f, field);
    if (is_alert(key)) {
      complete(false);
      return leave(Move::Forward, key);
    }
    switch (key) {
      case keys::ENTER:
      case keys::DOWN:
        if (complete(true)) return leave(Move::Forward, key);
        break;
      case keys::ESC:
        if (fs.value != start) {
          fs.value = start;
          pos = 0;
          break;
        }
        fs.value = before;
        return leave(Move::Backward, key);
      case keys::UP:
        fs.value = before;
        return leave(Move::Backward, key);
      case keys::LEFT:
        if (pos > 0) --pos;
        break;
      case keys::RIGHT:
        if (pos < slots.size()) ++pos;
        break;
      case keys::HOME:
        pos = 0;
        break;
      case keys::END:
        pos = slots.end();
        break;
      case keys::TAB:
        pos = std::min((pos / 8 + 1) * 8, slots.size());
        break;
      case keys::SHIFT_TAB:
        pos = pos == 0 ? 0 : (pos - 1) / 8 * 8;
        break;
      case keys::BACKSPACE:
        if (pos == 0) {
          beep();
          break;
        }
        slots.erase(--pos);
        break;
      case keys::DEL:
        if (pos >= slots.size()) {
          beep();
          break;
        }
        slots.erase(pos);
        break;
      case keys::INS:
        entry_insert = !entry_insert;
        break;
      default: {
        if (!keys::is_char(key)) {
          beep();
          break;
        }
        char c = static_cast<char>(key);
        if (it.attr & UPPER) c = upper_field(c);
        const bool fits = pos < slots.size() && (!digits_only || (c >= '0' && c <= '9') ||
                                                 (c == '-' && !pattern && pos == 0));
        if (!fits || (entry_insert && !slots.insert(pos, c))) {
          beep();
          break;
        }
        if (!entry_insert) slots.set(pos, c);
        ++pos;
        break;
      }
    }
  }
}

// ---- menus ---------------------------------------------------------------------------------

Move Screen::Impl::edit_menu(Frame& f, int field) {
  const int menu = f.fields[field - 1].item;
  const Item& m = f.items[menu];
  const int count = std::min<int>(m.count, static_cast<int>(f.items.size()) - menu - 1);
  menu_choice = 0;
  if (count <= 0) return Move::Forward;
  auto item = [&](int k) -> const Item& { return f.items[menu + 1 + k]; };
  auto row_of = [&](int k) { return f.abs_row(menu + 1 + k); };
  auto col_of = [&](int k) { return f.abs_col(menu + 1 + k); };

  // The highlight starts on the item the variable names, else on the first.
  int hl = 0;
  if (const Var* v = f.var_of(menu)) {
    const std::string_view value = rtrim(std::string_view(v->data, v->width));
    for (int k = 0; k < count; ++k)
      if (rtrim(item(k).text) == value) {
        hl = k;
        break;
      }
  }
  auto draw = [&](int k, bool on) {
    const ItemInfo& info = f.info[menu + 1 + k];
    draw_plain(row_of(k), col_of(k), item(k).text, on ? info.hl[0] : info.colour[0], f.area);
  };
  auto move_to = [&](int k) {
    draw(hl, false);
    hl = k;
    draw(hl, true);
    anchor = {row_of(hl), col_of(hl), static_cast<int>(item(hl).text.size())};
  };
  auto leave = [&](Move mv, keys::Code key, int choice) {
    draw(hl, false);
    menu_choice = choice;
    last_key = key;
    // Storing the fields (Ctrl-Enter) copies the item the highlight was left on, so the
    // complete-all pass that follows chooses that item and not the one chosen before.
    f.fields[field - 1].highlighted = choice > 0 ? std::string() : std::string(item(hl).text);
    if (choice > 0) {
      if (const Var* v = f.var_of(menu)) {
        assign(std::span<char>(v->data, v->width), item(hl).text);
        f.fields[field - 1].value.assign(v->data, v->width);
      }
      show_field(f, field, false);
    }
    return mv;
  };
  // The item nearest on the screen in the rows above (dir -1) or below (dir +1); with `wrap`
  // the search goes round to the other end. -1 when there is none.
  auto vertical = [&](int dir, bool wrap) {
    int best = -1;
    auto better = [&](int k, int target_row) {
      if (row_of(k) != target_row) return false;
      return best < 0 || std::abs(col_of(k) - col_of(hl)) < std::abs(col_of(best) - col_of(hl));
    };
    int target = 0;
    bool found = false;
    for (int k = 0; k < count; ++k) {
      const int r = row_of(k);
      if ((dir < 0 && r < row_of(hl)) || (dir > 0 && r > row_of(hl))) {
        if (!found || (dir < 0 ? r > target : r < target)) target = r;
        found = true;
      }
    }
    if (!found) {
      if (!wrap) return -1;
      // Round to the other end: the bottom row going up, the top row going down.
      target = row_of(0);
      for (int k = 0; k < count; ++k)
        target = dir < 0 ? std::max(target, row_of(k)) : std::min(target, row_of(k));
    }
    for (int k = 0; k < count; ++k)
      if (better(k, target)) best = k;
    return best;
  };
  // The item beside the highlighted one in its row; at the end of the row the one at its other
  // end.
  auto horizontal = [&](int dir) {
    int next = -1, far = hl;
    for (int k = 0; k < count; ++k) {
      if (row_of(k) != row_of(hl) || k == hl) continue;
      const int d = (col_of(k) - col_of(hl)) * dir;
      if (d > 0 && (next < 0 || d < (col_of(next) - col_of(hl)) * dir)) next = k;
      if (d < 0 && (col_of(k) - col_of(far)) * dir < 0) far = k;
    }
    return next >= 0 ? next : far;
  };

  move_to(hl);
  const bool wrap = m.attr & MENU_WRAP;
  for (;;) {
    if (f.pass) return leave(Move::Forward, keys::NONE, hl + 1);
    const keys::Code key = field_key(f, field);
    if (is_alert(key)) return leave(Move::Forward, key, 0);
    switch (key) {
      case keys::ENTER:
        return leave(Move::Forward, key, hl + 1);
      case keys::ESC:
        return leave(Move::Backward, key, 0);
      case keys::HOME:
        move_to(0);
        break;
      case keys::END:
        move_to(count - 1);
        break;
      case keys::TAB:
        if (hl + 1 < count)
          move_to(hl + 1);
        else if (wrap)
          move_to(0);
        else
          return leave(Move::Forward, key, 0);
        break;
      case keys::SHIFT_TAB:
        if (hl > 0)
          move_to(hl - 1);
        else if (wrap)
          move_to(count - 1);
        else
          return leave(Move::Backward, key, 0);
        break;
      case keys::UP:
      case keys::DOWN: {
        const int k = vertical(key == keys::UP ? -1 : 1, wrap);
        if (k >= 0)
          move_to(k);
        else
          return leave(key == keys::UP ? Move::Backward : Move::Forward, key, 0);
        break;
      }
      case keys::LEFT:
      case keys::RIGHT:
        move_to(horizontal(key == keys::LEFT ? -1 : 1));
        break;
      default: {
        if (!keys::is_char(key)) {
          beep();
          break;
        }
        const char want = upper_ascii(static_cast<char>(key));
        int found = -1;
        for (int step = 1; step <= count && found < 0; ++step) {
          const int k = (hl + step) % count;
          const std::string_view t = item(k).text;
          const std::size_t first = t.find_first_not_of(' ');
          if (first != std::string_view::npos && upper_ascii(t[first]) == want) found = k;
        }
        if (found < 0)
          beep();
        else
          move_to(found);
        break;
      }
    }
  }
}

// ---- pause fields --------------------------------------------------------------------------

Move Screen::Impl::edit_pause(Frame& f, int field) {
  const int item = f.fields[field - 1].item;
  const Item& it = f.items[item];
  const int row = f.abs_row(item), col = f.abs_col(item);
  draw_plain(row, col, it.text, f.info[item].colour[0], f.area);
  anchor = {row, col, static_cast<int>(it.text.size())};
  if (f.pass) return Move::Forward;
  const keys::Code key = field_key(f, field);
  last_key = key;
  if (!is_alert(key) && (key == keys::ESC || key == keys::UP)) return Move::Backward;
  return Move::Forward;
}

}  // namespace pm::screen

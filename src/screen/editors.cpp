// The field-entry cycle's key loop, and the editors of entry fields, menus and pause fields.
// (The highlight bar and the text box have files of their own.)
#include <algorithm>
#include <cstdlib>

#include "base/case.h"
#include "base/fixed.h"
#include "platform/cp437.h"
#include "platform/recode.h"
#include "screen/editor.h"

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
  const std::vector<int>& at;
  int size() const { return static_cast<int>(at.size()); }
  char get(int i) const { return v[at[i]]; }
  void set(int i, char c) { v[at[i]] = c; }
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

namespace {

Move to_move(Next way) {
  return way == Next::Back ? Move::Backward : Move::Forward;
}

// The one key loop of the cycle, around the editor of one field.
template <FieldEditor E>
Move drive(E& ed) {
  Screen::Impl& m = ed.m;
  Frame& f = ed.f;
  Next way = ed.begin();
  if (way != Next::Stay) return to_move(way);
  NumLockGuard lock(m.keyboard, m.lock_keys && ed.num_lock());
  keys::Code key = keys::NONE;
  for (;;) {
    ed.show();
    if (f.pass) {
      way = ed.pass();
      if (way != Next::Stay) break;
      f.pass = false;  // the field cannot be completed: the pass stops here
      continue;
    }
    key = m.field_key(f, ed.field);
    if (m.is_alert(key)) {
      ed.alert();
      way = Next::Forward;
      break;
    }
    way = ed.key(key);
    if (way != Next::Stay) break;
  }
  ed.finish(way);
  m.last_key = key;
  return to_move(way);
}

template <class E>
Move drive(Screen::Impl& m, Frame& f, int field) {
  E ed(m, f, field);
  return drive(ed);
}

}  // namespace

Move Screen::Impl::edit(Frame& f, int field) {
  FieldState& fs = f.fields[field - 1];
  const Item& it = f.items[fs.item];
  if (it.kind == Kind::Entry && it.pic.kind == PicKind::None) return Move::Forward;  // control
  fs.visited = true;
  switch (it.kind) {
    case Kind::Entry:
      return drive<EntryEditor>(*this, f, field);
    case Kind::Menu:
      return drive<MenuEditor>(*this, f, field);
    case Kind::Pause:
      return drive<PauseEditor>(*this, f, field);
    case Kind::Point:
      return drive<PointEditor>(*this, f, field);
    case Kind::TextBox:
      return drive<TextBoxEditor>(*this, f, field);
    default:
      return Move::Forward;
  }
}

// ---- entry fields --------------------------------------------------------------------------

Next EntryEditor::begin() {
  FieldState& fs = state();
  const Item& it = def();
  const Picture& pic = it.pic;
  pattern_ = pic.kind == PicKind::Pattern;
  for (int i = 0; i < static_cast<int>(fs.value.size()); ++i) {
    const int code =
        pattern_ && i < static_cast<int>(pic.tokens.size()) ? pic.tokens[i].code & 0x0F : 0;
    if (!pattern_ || code == TOKEN_DIGIT || code == TOKEN_AREA) slots_.push_back(i);
  }
  if (slots_.empty()) return Next::Forward;  // nothing to type into

  before_ = fs.value;
  if ((it.attr & UPPER) && !pattern_) upper_field(fs.value);
  start_ = fs.value;
  offered_ = (it.attr & OFFERED) != 0;
  row_ = f.abs_row(item());
  col_ = f.abs_col(item());
  width_ = std::max(pattern_ ? static_cast<int>(fs.value.size()) : static_cast<int>(pic.width), 1);
  m.anchor = {row_, col_, width_};
  return Next::Stay;
}

bool EntryEditor::num_lock() const {
  return (def().attr & NUM_LOCK) != 0;
}

void EntryEditor::show() {
  const std::string& value = state().value;
  const int length = static_cast<int>(value.size());
  const int at = pos_ < static_cast<int>(slots_.size()) ? slots_[pos_] : slots_.back() + 1;
  if (at < offset_) offset_ = at;
  if (at >= offset_ + width_) offset_ = at - width_ + 1;
  offset_ = std::clamp(offset_, 0, std::max(length - width_, 0));
  std::string shown = value.substr(to_size(offset_), to_size(width_));
  shown.resize(to_size(width_), ' ');
  m.draw_plain(row_, col_, shown, f.info[item()].hl[0], f.area);
  m.edit_cursor = CursorState{row_, std::min(col_ + at - offset_, COLS), true};
}

bool EntryEditor::complete(bool check_required) {
  FieldState& fs = state();
  const Item& it = def();
  if ((it.attr & LEFT_JUSTIFY) && !pattern_) {
    const std::size_t first = fs.value.find_first_not_of(' ');
    const std::string rest = first == std::string::npos ? "" : fs.value.substr(first);
    fs.value = rest + std::string(fs.value.size() - rest.size(), ' ');
  }
  if (check_required && (it.attr & REQUIRED) && is_blank_value(it.pic, fs.value)) {
    m.beep();
    pos_ = 0;
    return false;
  }
  // The picture's own rule has the last word; a value it refuses keeps the cursor in the
  // field, as a blank required field does. (Left by an alert key the value stays as typed.)
  if (pattern_ && it.pic.finish) {
    if (auto stored = it.pic.finish(fs.value); stored && stored->size() == fs.value.size()) {
      fs.value = *stored;
    } else if (check_required) {
      m.beep();
      pos_ = 0;
      return false;
    }
  }
  m.store_field(f, field);
  return true;
}

Next EntryEditor::pass() {
  return complete(true) ? Next::Forward : Next::Stay;
}

void EntryEditor::alert() {
  complete(false);
}

void EntryEditor::finish(Next) {
  m.show_field(f, field, false);
  m.edit_cursor.reset();
}

Next EntryEditor::key(keys::Code key) {
  FieldState& fs = state();
  Slots slots{fs.value, slots_};
  if (offered_ && (keys::is_char(key) || key == keys::PASTE)) {
    for (int i = 0; i < slots.size(); ++i) slots.set(i, ' ');
    pos_ = 0;
  }
  offered_ = false;
  switch (key) {
    case keys::ENTER:
    case keys::DOWN:
      return complete(true) ? Next::Forward : Next::Stay;
    case keys::ESC:
      if (fs.value != start_) {
        fs.value = start_;
        pos_ = 0;
        offered_ = (def().attr & OFFERED) != 0;
        return Next::Stay;
      }
      fs.value = before_;
      return Next::Back;
    case keys::UP:
      fs.value = before_;
      return Next::Back;
    case keys::LEFT:
      if (pos_ > 0) --pos_;
      break;
    case keys::RIGHT:
      if (pos_ < slots.size()) ++pos_;
      break;
    case keys::HOME:
      pos_ = 0;
      break;
    case keys::END:
      pos_ = slots.end();
      break;
    case keys::TAB:
      pos_ = std::min((pos_ / 8 + 1) * 8, slots.size());
      break;
    case keys::SHIFT_TAB:
      pos_ = pos_ == 0 ? 0 : (pos_ - 1) / 8 * 8;
      break;
    case keys::BACKSPACE:
      if (pos_ == 0) {
        m.beep();
        break;
      }
      slots.erase(--pos_);
      break;
    case keys::DEL:
      if (pos_ >= slots.size()) {
        m.beep();
        break;
      }
      slots.erase(pos_);
      break;
    case keys::INS:
      m.entry_insert = !m.entry_insert;
      break;
    case keys::PASTE: {
      // The first line, typed: where the field takes a character it goes in, the picture's
      // own characters (a telephone number's brackets) are passed over, and what does not fit
      // any more is cut.
      const bool digits_only = pattern_ || def().pic.kind == PicKind::Number;
      const std::vector<std::string> lines = paste_lines(m.keyboard.pasted());
      bool took = false;
      for (char c : lines.front()) {
        if (digits_only && !(c >= '0' && c <= '9') && !(c == '-' && !pattern_ && pos_ == 0))
          continue;
        if (!type(c)) break;
        took = true;
      }
      if (!took) m.beep();
      break;
    }
    default:
      if (!keys::is_char(key) || !type(static_cast<char>(key))) m.beep();
      break;
  }
  return Next::Stay;
}

bool EntryEditor::type(char c) {
  Slots slots{state().value, slots_};
  if (def().attr & UPPER) c = upper_field(c);
  const bool digits_only = pattern_ || def().pic.kind == PicKind::Number;
  const bool fits = pos_ < slots.size() && (!digits_only || (c >= '0' && c <= '9') ||
                                            (c == '-' && !pattern_ && pos_ == 0));
  if (!fits || (m.entry_insert && !slots.insert(pos_, c))) return false;
  if (!m.entry_insert) slots.set(pos_, c);
  ++pos_;
  return true;
}

std::vector<std::string> paste_lines(std::string_view utf8) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t len = cp437::decode_utf8(utf8, i, &cp);
    if (len == 0) {
      cp = U'?';
      len = 1;
    }
    i += len;
    if (cp == '\r' || cp == '\n') {
      if (cp == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
      lines.emplace_back();
    } else if (cp == '\t') {
      lines.back().push_back(' ');
    } else if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)) {
      const auto b = cp < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(cp))
                               : cp437::from_unicode(cp);
      if (b) {
        lines.back().push_back(static_cast<char>(*b));
      } else {
        // As import writes it ("EUR" for the euro sign), or '?' when there is no such form.
        const std::string form = recode::typed_form(cp);
        lines.back() += form.empty() ? std::string("?") : form;
      }
    }
  }
  return lines;
}

// ---- menus ---------------------------------------------------------------------------------

Next MenuEditor::begin() {
  const Item& menu = def();
  count_ = std::min<int>(menu.count, static_cast<int>(f.items.size()) - item() - 1);
  m.menu_choice = 0;
  if (count_ <= 0) return Next::Forward;
  // The highlight starts on the item the variable names, else on the first.
  if (const Var* v = f.var_of(item())) {
    const std::string_view value = rtrim(std::string_view(v->data, v->width));
    for (int k = 0; k < count_; ++k)
      if (rtrim(entry(k).text) == value) {
        hl_ = k;
        break;
      }
  }
  move_to(hl_);
  return Next::Stay;
}

void MenuEditor::draw(int k, bool on) {
  const ItemInfo& info = f.info[item() + 1 + k];
  m.draw_plain(row_of(k), col_of(k), entry(k).text, on ? info.hl[0] : info.colour[0], f.area);
}

void MenuEditor::move_to(int k) {
  draw(hl_, false);
  hl_ = k;
  draw(hl_, true);
  m.anchor = {row_of(hl_), col_of(hl_), static_cast<int>(entry(hl_).text.size())};
}

Next MenuEditor::leave(Next way, int choice) {
  choice_ = choice;
  return way;
}

Next MenuEditor::pass() {
  return leave(Next::Forward, hl_ + 1);
}

void MenuEditor::alert() {
  choice_ = 0;
}

void MenuEditor::finish(Next) {
  draw(hl_, false);
  m.menu_choice = choice_;
  // Storing the fields (Ctrl-Enter) copies the item the highlight was left on, so the
  // complete-all pass that follows chooses that item and not the one chosen before.
  state().highlighted = choice_ > 0 ? std::string() : std::string(entry(hl_).text);
  if (choice_ > 0) {
    if (const Var* v = f.var_of(item())) {
      assign(std::span<char>(v->data, v->width), entry(hl_).text);
      state().value.assign(v->data, v->width);
    }
    m.show_field(f, field, false);
  }
}

// The item nearest on the screen in the rows above (dir -1) or below (dir +1); with `wrap`
// the search goes round to the other end. -1 when there is none.
int MenuEditor::vertical(int dir, bool wrap) const {
  int target = 0;
  bool found = false;
  for (int k = 0; k < count_; ++k) {
    const int r = row_of(k);
    if ((dir < 0 && r < row_of(hl_)) || (dir > 0 && r > row_of(hl_))) {
      if (!found || (dir < 0 ? r > target : r < target)) target = r;
      found = true;
    }
  }
  if (!found) {
    if (!wrap) return -1;
    // Round to the other end: the bottom row going up, the top row going down.
    target = row_of(0);
    for (int k = 0; k < count_; ++k)
      target = dir < 0 ? std::max(target, row_of(k)) : std::min(target, row_of(k));
  }
  int best = -1;
  for (int k = 0; k < count_; ++k)
    if (row_of(k) == target &&
        (best < 0 || std::abs(col_of(k) - col_of(hl_)) < std::abs(col_of(best) - col_of(hl_))))
      best = k;
  return best;
}

// The item beside the highlighted one in its row; at the end of the row the one at its other
// end.
int MenuEditor::horizontal(int dir) const {
  int next = -1, far = hl_;
  for (int k = 0; k < count_; ++k) {
    if (row_of(k) != row_of(hl_) || k == hl_) continue;
    const int d = (col_of(k) - col_of(hl_)) * dir;
    if (d > 0 && (next < 0 || d < (col_of(next) - col_of(hl_)) * dir)) next = k;
    if (d < 0 && (col_of(k) - col_of(far)) * dir < 0) far = k;
  }
  return next >= 0 ? next : far;
}

Next MenuEditor::key(keys::Code key) {
  const bool wrap = def().attr & MENU_WRAP;
  switch (key) {
    case keys::ENTER:
      return leave(Next::Forward, hl_ + 1);
    case keys::ESC:
      return leave(Next::Back, 0);
    case keys::HOME:
      move_to(0);
      break;
    case keys::END:
      move_to(count_ - 1);
      break;
    case keys::TAB:
      if (hl_ + 1 < count_)
        move_to(hl_ + 1);
      else if (wrap)
        move_to(0);
      else
        return leave(Next::Forward, 0);
      break;
    case keys::SHIFT_TAB:
      if (hl_ > 0)
        move_to(hl_ - 1);
      else if (wrap)
        move_to(count_ - 1);
      else
        return leave(Next::Back, 0);
      break;
    case keys::UP:
    case keys::DOWN: {
      const int k = vertical(key == keys::UP ? -1 : 1, wrap);
      if (k < 0) return leave(key == keys::UP ? Next::Back : Next::Forward, 0);
      move_to(k);
      break;
    }
    case keys::LEFT:
    case keys::RIGHT:
      move_to(horizontal(key == keys::LEFT ? -1 : 1));
      break;
    default: {
      if (!keys::is_char(key)) {
        m.beep();
        break;
      }
      // A letter moves the highlight to the next item that starts with it.
      const char want = upper_ascii(static_cast<char>(key));
      int found = -1;
      for (int step = 1; step <= count_ && found < 0; ++step) {
        const int k = (hl_ + step) % count_;
        const std::string_view t = entry(k).text;
        const std::size_t first = t.find_first_not_of(' ');
        if (first != std::string_view::npos && upper_ascii(t[first]) == want) found = k;
      }
      if (found < 0)
        m.beep();
      else
        move_to(found);
      break;
    }
  }
  return Next::Stay;
}

// ---- pause fields --------------------------------------------------------------------------

Next PauseEditor::begin() {
  const int row = f.abs_row(item()), col = f.abs_col(item());
  m.draw_plain(row, col, def().text, f.info[item()].colour[0], f.area);
  m.anchor = {row, col, static_cast<int>(def().text.size())};
  return Next::Stay;
}

Next PauseEditor::key(keys::Code key) {
  return key == keys::ESC || key == keys::UP ? Next::Back : Next::Forward;
}

}  // namespace pm::screen

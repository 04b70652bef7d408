// Inside the screen layer: the field editors. Each kind of field (entry, menu, pause, point,
// text box) is a small state machine; the field-entry cycle (drive, below) owns the only key
// loop around them: the help keys, the alert keys, the complete-all pass and the number-lock
// guard are handled there and nowhere else.
//
// The contract of an editor kind E, in the order the loop calls it:
//   Next begin()       starts the edit. Stay: it waits for keys. Forward: there is nothing to
//                      edit (an empty menu, a table without data...): the field completes at
//                      once, nothing drawn, no key taken, the last key left as it is.
//   void show()        draws the field as edited; before every key, and before a pass step.
//   Next pass()        a complete-all pass has reached the field: Forward as Enter would, or
//                      Stay where the field cannot be completed (the pass then stops there).
//   Next key(k)        one key (neither help nor alert): Stay, Forward or Back.
//   void alert()       an alert key: the edit ends forward as Enter would, the value kept.
//   void finish(way)   the edit ends going `way` (Forward or Back).
//   bool num_lock()    whether Num Lock goes on while the field is edited.
// The last key (0 for a pass) is recorded by the loop when the edit ends.
#pragma once

#include <concepts>
#include <string>
#include <vector>

#include "screen/impl.h"

namespace pm::screen {

enum class Next { Stay, Forward, Back };

template <class E>
concept FieldEditor = requires(E e, const E c, keys::Code k, Next n) {
  { e.begin() } -> std::same_as<Next>;
  { e.show() } -> std::same_as<void>;
  { e.pass() } -> std::same_as<Next>;
  { e.key(k) } -> std::same_as<Next>;
  { e.alert() } -> std::same_as<void>;
  { e.finish(n) } -> std::same_as<void>;
  { c.num_lock() } -> std::same_as<bool>;
};

// What every editor works on, and the steps most of them take as they are.
struct EditorBase {
  EditorBase(Screen::Impl& impl, Frame& frame, int number) : m(impl), f(frame), field(number) {}

  Screen::Impl& m;
  Frame& f;
  int field;

  FieldState& state() const { return f.fields[field - 1]; }
  int item() const { return state().item; }
  const Item& def() const { return f.items[item()]; }

  void show() {}
  Next pass() { return Next::Forward; }
  void alert() {}
  void finish(Next) {}
  bool num_lock() const { return false; }
};

// An entry field: text, or a pattern whose digit places alone take characters.
struct EntryEditor : EditorBase {
  using EditorBase::EditorBase;
  Next begin();
  void show();
  Next pass();
  Next key(keys::Code k);
  void alert();
  void finish(Next);
  bool num_lock() const;

 private:
  // Completion: the attributes, then the value goes to the variable. False when a required
  // field is blank (with `check_required`); the field then stays.
  bool complete(bool check_required);
  // One typed character at the cursor; false when the field does not take it there.
  bool type(char c);

  std::vector<int> slots_;  // the positions of the value the user types into
  std::string before_;      // what Up and Esc in an unchanged field put back
  std::string start_;       // what Esc in a changed field puts back
  bool pattern_ = false;
  bool offered_ = false;  // OFFERED: the value goes at the first character typed
  int pos_ = 0;           // slot index; slots_.size() means after the last one
  int offset_ = 0;
  int row_ = 0, col_ = 0, width_ = 0;
};

// A menu: the items that follow the menu item, one highlighted.
struct MenuEditor : EditorBase {
  using EditorBase::EditorBase;
  Next begin();
  Next pass();
  Next key(keys::Code k);
  void alert();
  void finish(Next);

 private:
  const Item& entry(int k) const { return f.items[item() + 1 + k]; }
  int row_of(int k) const { return f.abs_row(item() + 1 + k); }
  int col_of(int k) const { return f.abs_col(item() + 1 + k); }
  void draw(int k, bool on);
  void move_to(int k);
  int vertical(int dir, bool wrap) const;
  int horizontal(int dir) const;
  Next leave(Next way, int choice);

  int count_ = 0;
  int hl_ = 0;
  int choice_ = 0;
};

// A pause field: one key.
struct PauseEditor : EditorBase {
  using EditorBase::EditorBase;
  Next begin();
  Next key(keys::Code k);
};

// The highlight bar of a table (point.cpp).
struct PointEditor : EditorBase {
  using EditorBase::EditorBase;
  Next begin();
  void show();
  Next key(keys::Code k);
  void finish(Next);

 private:
  bool blank(int index) const;
  void unlight();
  // One row at a time over blank rows; at the first or last row the bar completes (forward,
  // or backward where `back_at_top`).
  Next step(int dir, bool back_at_top);

  int group_ = -1, rows_ = 0, height_ = 1, width_ = 0;
  int index_ = 1;
  int lit_ = 0;                      // the row lit, 0: none
  std::vector<std::uint8_t> under_;  // the colours the bar covers
};

// The text box (textbox.cpp).
struct TextBoxEditor : EditorBase {
  using EditorBase::EditorBase;
  Next begin();
  void show();
  Next key(keys::Code k);
  void finish(Next way);

 private:
  char& at(int l, int c) { return state().value[l * cols_ + c]; }
  int usable(int l) const;  // columns of line l that belong to the memo
  void erase();
  bool paste();
  // One typed character at the cursor; false when the line has no room for it.
  bool type(char c);

  int cols_ = 1, rows_ = 1, lines_ = 1, limit_ = 0;
  int row0_ = 0, col0_ = 0;
  std::uint8_t hl_ = 0;
  std::string start_;
  int line_ = 0, col_ = 0, top_ = 0;
  int shown_top_ = -1;
};

}  // namespace pm::screen

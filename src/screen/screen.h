// The screen layer: an 80x25 cell buffer, the stack of open screens, the field editors and the
// field-entry cycle that every screen procedure drives.
//
// Screen procedures follow one pattern:
//   auto opened = scr.open(kDef, vars);   // pushed; closed (popped, area restored) on scope exit
//   scr.hide_cursor();
//   for (;;) {
//     switch (page_pass(scr)) { ... }     // page.h: alert keys, one cycle, Ctrl-Enter
//     ... look at last_key(), completed_field(), menu_choice() ...
//   }
//
// Coordinates: the start-up output calls (set_colour .. show) and the cell access use absolute
// screen rows 1..25 and columns 1..80; every other call takes positions relative to the current
// screen's top left corner, 1-based. All drawing goes to the cell buffer; the display receives
// the changed cells when the layer waits for a key (or on flush()); while keys are already
// waiting, the frames between them are not sent, but a screen opened or closed, a beep and a
// stop always show theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/def.h"

namespace pm::screen {

// A paste (UTF-8 as the terminal sent it) as lines of code page 437 text: split at CR LF, CR
// or LF; a tab becomes a blank, other control characters are left out, and a character
// without a code page 437 form takes the transliteration import writes ("EUR" for the euro
// sign), or '?' when there is none. A paste only ever inserts text: the editors type
// its characters, never a key.
std::vector<std::string> paste_lines(std::string_view utf8);

// A binding of a field to its variable: a fixed-width text of `width` characters.
struct Var {
  char* data = nullptr;
  std::uint16_t width = 0;
};
template <std::size_t N>
constexpr Var var(char (&a)[N]) {
  return {a, static_cast<std::uint16_t>(N)};
}
inline Var var(std::span<char> s) {
  return {s.data(), static_cast<std::uint16_t>(s.size())};
}

class Screen;

// An open screen; closing it (destruction) pops it off the stack and puts back what it covered.
class Opened {
 public:
  Opened() = default;
  Opened(Opened&& o) noexcept : scr_(o.scr_) { o.scr_ = nullptr; }
  Opened& operator=(Opened&&) = delete;
  Opened(const Opened&) = delete;
  ~Opened();

 private:
  friend class Screen;
  explicit Opened(Screen* s) : scr_(s) {}
  Screen* scr_ = nullptr;
};

// Thrown by run_cycle when no screen is open ("NO OPEN SCREEN").
struct NoOpenScreen : std::logic_error {
  NoOpenScreen() : std::logic_error("NO OPEN SCREEN") {}
};

class Screen {
 public:
  Screen(platform::Keyboard& keyboard, platform::Display& display, platform::Speaker& speaker);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // ---- output before any screen is open (absolute positions) ----
  // Current colour from foreground 0..15 and background 0..7; border -1: unchanged.
  void set_colour(int fg, int bg, int border = -1);
  // Switches the current colour off: screens use their own colours.
  void colour_off();
  void blank();  // whole screen
  void blank(int row, int col, int rows, int cols);
  void show(int row, int col, std::string_view text);  // in the current colour
  // (width + 1 - length) / 2 blanks, the text, blanks to `width` (for 80 columns: (81 - length)
  // / 2 blanks); a text longer than `width` is cut.
  static std::string centre(std::string_view text, int width);

  // ---- a notice: one line over whatever the screen shows, until the next key ----
  // Writes `text` (cut to `width` and blank-padded) at the absolute position in `attr`. The
  // next key read, by a field editor, the stop or read_key, puts the covered cells back before
  // it acts. A notice at the same place replaces the text of the one shown; one elsewhere
  // takes the old one away first.
  void notice(int row, int col, int width, std::string_view text, std::uint8_t attr);
  void clear_notice();

  // ---- waiting for something outside (the record file's server) ----
  // Shows `text` on the last row shown, over everything, until end_waiting, and takes the keys
  // typed meanwhile: false when one of them was Ctrl-Esc (give up), the others are dropped.
  // Called again and again while the wait lasts.
  bool waiting(std::string_view text);
  void end_waiting();
  // How many keys the procedures have read so far (those a wait dropped not counted).
  std::uint64_t keys_read() const;

  // ---- help ----
  // Names the help file; it is opened only when help is first asked for.
  void set_help_file(std::string path);

  // ---- screens ----
  // Opens a definition as the current screen: saves the area it covers, places it (the
  // placement rule for screens smaller than 25x80), draws it and shows every field from its
  // variable. `vars[i]` is the variable of items whose `var` is i; it and `def` must outlive
  // the screen. Throws std::invalid_argument when an item names a variable not given.
  [[nodiscard]] Opened open(const ScreenDef& def, std::span<const Var> vars = {});
  bool has_screen() const;
  // Top-left corner of the current screen (absolute).
  int screen_row() const;
  int screen_col() const;

  void hide_cursor();
  void place_cursor(int row, int col);

  // ---- the field-entry cycle ----
  void clear_alerts();
  void alert(keys::Code key);                     // a full table (16) ignores more
  void alert(keys::Code first, keys::Code last);  // a range
  // Runs until a field is completed going forward or an alerted key is pressed.
  // Throws NoOpenScreen when no screen is open.
  //
  // The editors, in short (F1/Shift-F1 show help in every field):
  //  - entry: highlighted while edited, cursor shown; overwrite at first, Ins switches (for all
  //    entry fields); Enter/Down complete (attributes applied, value stored in the variable);
  //    Esc restores a changed value and stays, else goes back; Up restores and goes back. Going
  //    back stores nothing. A pattern takes digits in its # places only. A character the field
  //    cannot take beeps, and so does a blank required field left forward.
  //  - menu: highlight from the item equal to the variable (else the first); Enter chooses
  //    (menu_choice, the variable gets the item's text); Esc, and Up/Shift-Tab past the top
  //    without wrap, go back with choice 0; Tab/Down past the end without wrap complete with 0.
  //  - pause: any key completes, Esc and Up go back.
  //  - point (the highlight bar): the rows of its repeat group; see point.cpp.
  //  - text box: see textbox.cpp; starts in insert mode.
  // An alert key ends any of them at once as Enter would, value kept (menus: choice 0).
  void run_cycle();
  int completed_field() const;  // 0 when no screen is open
  keys::Code last_key() const;
  int menu_choice() const;  // 1-based, 0 when none was chosen
  // Field reference: a number, or CURRENT + offset.
  void select_field(int ref);
  // The field the next cycle will start with.
  int next_field() const;
  // Starts a complete-all pass: last key := 0; the next cycle passes every field from the
  // selected one without waiting, as if Enter were pressed in each, stopping at a blank
  // required field.
  void complete_all();
  // Ends a complete-all pass under way: the next cycle waits for keys again.
  void stop_pass();
  // Copies screen values of fields first..last (references) into their variables.
  void store_fields(int first, int last);
  void store_fields();  // all
  // Redisplays fields first..last from their variables.
  void show_fields(int first, int last);
  void show_fields();  // all

  // ---- items the procedure writes (item = index in the definition's item list) ----
  // Inside a repeat group, writes go to the occurrence named by the group's index.
  void set_text(int item, std::string_view value);     // TextVar
  void set_display(int item, std::string_view value);  // Display, text/pattern picture
  void set_display(int item, long number);             // Display, number picture
  void set_display_date(int item, int year, int month, int day);
  void set_display_time(int item, int hour, int minute);
  int item_row(int item) const;  // relative to the screen
  int item_col(int item) const;
  // Index (1-based occurrence) of the repeat group `group_item`: read by the point field when
  // it is entered, written when it is left.
  int row_index(int group_item) const;
  void set_row_index(int group_item, int index);

  // Rectangles of the current screen (relative): blank in the screen's base colour, and
  // scroll by `lines` (positive: up, the bottom lines blanked; negative: down). A scroll of a
  // rectangle at least 76 columns wide reaches the display as a scroll hint before its cells.
  void clear_area(int row, int col, int rows, int cols);
  void scroll_area(int row, int col, int rows, int cols, int lines);

  // ---- keyboard, speaker, display ----
  keys::Code peek_key();  // the waiting key without taking it; 0 when none
  // The text of the last keys::PASTE read, as code page 437 lines (see paste_lines).
  std::vector<std::string> pasted();
  keys::Code read_key();  // flushes the display first unless a key is already waiting
  // While the screen open now is on top, uncovered by a stop or help, a wait for a key also
  // watches `fd` (-1: none) and wakes at least every half second, calling `news`; true from
  // it means it has drawn something, which is then sent. Until that screen closes or
  // clear_idle().
  void set_idle(int fd, std::function<bool()> news);
  void clear_idle();
  // From the idle call: the wait for a key ends with `code` (keys::NEWS) as if it had been
  // pressed, once the call returns. Nothing is taken from the keyboard and keys_read() does not
  // count it.
  void hand_key(keys::Code code);
  void beep();
  void flush();  // sends changed cells and the cursor to the display
  // The next flush sends every cell, for a display that lost what it showed.
  void repaint();
  // Whether entry fields with the number-lock attribute switch Num Lock on while edited
  // (default: on; terminals ignore it).
  void set_num_lock_handling(bool on);

  // ---- the cell buffer (absolute positions): what the procedures drew ----
  std::uint8_t char_at(int row, int col) const;
  std::uint8_t attr_at(int row, int col) const;
  std::string row_text(int row, int col = 1, int width = 80) const;

  // The keyboard the screen reads, for a procedure that polls it while it works.
  platform::Keyboard& keyboard();

  // The layer's own state, defined inside it.
  struct Impl;

 private:
  friend class Opened;
  friend void stop(Screen& scr, std::string_view message, std::uint8_t colour);
  void close_top();
  std::unique_ptr<Impl> impl_;
};

}  // namespace pm::screen

// Screen definitions: static data, a header and an ordered list of items, read by one engine.
//
// Positions of items are 1-based and relative to the screen's top left corner. Fields are the
// items of kinds Entry, Menu, Pause, Point and TextBox, numbered from 1 in definition order
// (menu items do not count). Texts are code page 437 bytes; a text may hold run-length runs
// (0xFF, character, count) and NULs, which are transparent.
//
// Tables are written with the builder functions at the end of this file, for example
//   constexpr Item kItems[] = {
//     text(1, 1, kTop.view(), colour(pc::WHITE, pc::RED)),       // look.h
//     control(3, 56),
//     entry(5, 13, {.pic = pic_text(25), .var = 0, .attr = REQUIRED | UPPER | FROM_SCREEN,
//                   .colour = kBase, .hl = kEdit, .help = "PRODUCT"}),
//   };
//   constexpr ScreenDef kForm{25, 80, kBase, "UPDATE", kItems};
// Attribute words are built from the named flags below; colours and frame lines from look.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pm::screen {

enum class Kind : std::uint8_t {
  Paint,     // fills rows x cols with the item's colour before texts are drawn
  Text,      // fixed text
  TextVar,   // a text cell the procedure assigns (set_text)
  Display,   // shows a value through its picture; the procedure assigns it (set_display)
  Repeat,    // repeat group: the `count` items that follow are drawn once per occurrence
  Entry,     // entry field; without picture and variable it is a control field
  Menu,      // menu field; followed by `count` MenuItem items
  MenuItem,  // one choice of the menu before it
  Pause,     // waits for one key
  Point,     // highlight bar of a table inside a repeat group
  TextBox,   // multi-line memo editor
};

// Low byte of an attribute word: colour modifiers, applied in this order.
inline constexpr std::uint16_t FROM_SCREEN = 0x01;  // colour of the cell under the first position
inline constexpr std::uint16_t BLINK = 0x02;        // set 0x80
inline constexpr std::uint16_t INTENSE = 0x08;      // set 0x08
inline constexpr std::uint16_t REVERSE = 0x04;      // swap fg (low 3 bits) and bg (bits 4-6)
inline constexpr std::uint16_t HL_SWAP = 0x40;      // highlight = normal with fg/bg swapped,
                                                    // intensity dropped, blink kept
// High byte of an entry field's attribute word.
inline constexpr std::uint16_t REQUIRED = 0x0100;
inline constexpr std::uint16_t UPPER = 0x0200;
inline constexpr std::uint16_t LEFT_JUSTIFY = 0x0400;
inline constexpr std::uint16_t NUM_LOCK = 0x0800;
// The value shown on entry is an offer: the first character typed (or a paste) replaces it
// whole; a key that moves or edits first (Home, End, the arrows, Backspace, Del, Ins, Tab)
// keeps it for editing. Esc that puts a changed value back offers it again.
inline constexpr std::uint16_t OFFERED = 0x2000;
// High byte of a menu field's attribute word.
inline constexpr std::uint16_t MENU_WRAP = 0x0100;
// High byte of a text box's attribute word: for reading only; the keys that would change the
// text beep, moving and leaving work as ever.
inline constexpr std::uint16_t READ_ONLY = 0x1000;
// The colour of the cell under the field, reversed while the field is current: what fields
// take when they name no colours of their own.
inline constexpr std::uint16_t UNDER_REVERSED = FROM_SCREEN | HL_SWAP;

// Relative field references: CURRENT is the current field, CURRENT - 1 the one before it, ...
inline constexpr int CURRENT = 0xC000;

// Pattern picture tokens: code 7 a digit position, code 2 a fixed character; bit 0x10 marks the
// last token. Code 8 is a digit of an area code with a default (the 800 of a toll-free
// number): typed like a digit position, shown as its own character where the value holds no
// digit, and not counted when a value is tested for blank.
struct PicToken {
  char ch;
  std::uint8_t code;
};
inline constexpr std::uint8_t TOKEN_DIGIT = 7;
inline constexpr std::uint8_t TOKEN_FIXED = 2;
inline constexpr std::uint8_t TOKEN_AREA = 8;
inline constexpr std::uint8_t TOKEN_LAST = 0x10;

template <std::size_t N>
struct PatternTokens {
  std::array<PicToken, N - 1> tokens{};
  // '#' marks a digit position; where `area` (when given) holds 'a', the character of `s` is a
  // toll-free area code digit.
  constexpr explicit PatternTokens(const char (&s)[N], const char (&area)[N] = {}) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const std::uint8_t code = area[i] == 'a' ? TOKEN_AREA
                                : s[i] == '#'  ? TOKEN_DIGIT
                                               : TOKEN_FIXED;
      tokens[i].ch = s[i];
      tokens[i].code = static_cast<std::uint8_t>(code | (i + 2 == N ? TOKEN_LAST : 0));
    }
  }
};

enum class PicKind : std::uint8_t {
  None,     // control fields, menus and other items without a picture
  Text,     // n characters
  Pattern,  // tokens
  Date,     // format 1: mm/dd/yy, 8 columns
  Time,     // format 3: hh:mm + AM/PM, 7 columns, 12-hour clock, hour 0 shown as 12
  Number,   // whole number, 7 columns, right-aligned
};

struct Picture {
  PicKind kind = PicKind::None;
  std::uint8_t width = 0;
  std::span<const PicToken> tokens{};
  // Pattern of an entry field: the rule a completed value goes through, given the value as
  // shown; its result (as long as the value) is stored, nullopt refuses the value. None: kept.
  std::optional<std::string> (*finish)(std::string_view shown) = nullptr;
};

inline constexpr PatternTokens kPhoneTokens("(###) ###-####");
inline constexpr PatternTokens kTollTokens("(800) ###-####", " aaa          ");
inline constexpr PatternTokens kZipTokens("#####-####");

constexpr Picture pic_text(std::uint8_t n) {
  return {PicKind::Text, n, {}};
}
inline constexpr Picture PIC_PHONE{PicKind::Pattern, 14, kPhoneTokens.tokens};
inline constexpr Picture PIC_TOLL{PicKind::Pattern, 14, kTollTokens.tokens};
inline constexpr Picture PIC_ZIP{PicKind::Pattern, 10, kZipTokens.tokens};
inline constexpr Picture PIC_DATE{PicKind::Date, 8, {}};
inline constexpr Picture PIC_TIME{PicKind::Time, 7, {}};
inline constexpr Picture PIC_NUMBER{PicKind::Number, 7, {}};

struct Item {
  Kind kind{};
  std::uint16_t attr = 0;   // low byte: colour modifiers; high byte: field attributes
  std::uint8_t colour = 0;  // ignored with FROM_SCREEN
  std::uint8_t row = 0, col = 0;
  std::uint8_t rows = 0, cols = 0;  // Paint: rectangle; Repeat: rows down, columns across;
                                    // Point: rows, highlight width; TextBox: window rows, cols
  std::uint8_t row_step = 0, col_step = 0;  // Repeat
  std::uint8_t count = 0;      // Repeat: items that follow inside it; Menu: its menu items
  std::uint8_t hl_colour = 0;  // Entry, MenuItem, TextBox: explicit highlight (no HL_SWAP)
  std::uint8_t length = 0;     // TextVar
  std::string_view text{};     // Text, MenuItem, Pause prompt
  std::string_view help{};     // Entry, Menu, TextBox: help keyword (empty: the screen's)
  Picture pic{};               // Entry, Display
  std::int8_t var = -1;        // Entry, Menu, TextBox: slot of the bindings given to open()
  std::uint16_t backout = 0;   // Entry, Menu, Point: back-out target (0: the previous field)
};

struct ScreenDef {
  std::uint8_t height = 25;  // 0 also means 25
  std::uint8_t width = 80;   // 0 also means 80
  std::uint8_t colour = 0x1F;
  std::string_view help{};
  std::span<const Item> items{};
  std::uint16_t attr = 0;         // no screen of the program uses modifiers here
  std::uint8_t row = 0, col = 0;  // explicit placement; 0: the placement rule
};

// ---- builders ------------------------------------------------------------------------------
//
// Every builder takes the item's position first, row then column. text, display and pause then
// take what they show and its colour; the others take their small numbers by name, so that none
// can stand in another's place: repeat({.rows = 15}) is a column of 15 occurrences.

constexpr Item text(std::uint8_t row, std::uint8_t col, std::string_view s, std::uint8_t colour,
                    std::uint16_t attr = 0) {
  Item i;
  i.kind = Kind::Text, i.row = row, i.col = col, i.text = s, i.colour = colour, i.attr = attr;
  return i;
}

constexpr Item display(std::uint8_t row, std::uint8_t col, Picture pic, std::uint8_t colour,
                       std::uint16_t attr = 0) {
  Item i;
  i.kind = Kind::Display, i.row = row, i.col = col, i.pic = pic, i.colour = colour, i.attr = attr;
  return i;
}

// A rectangle of `rows` x `cols` cells filled with `colour` before any text is drawn.
struct PaintArgs {
  std::uint8_t rows = 1, cols = 0;
  std::uint8_t colour = 0;
};
constexpr Item paint(std::uint8_t row, std::uint8_t col, PaintArgs a) {
  Item i;
  i.kind = Kind::Paint, i.row = row, i.col = col, i.rows = a.rows, i.cols = a.cols;
  i.colour = a.colour;
  return i;
}

// A text cell of `length` columns that the procedure assigns.
struct TextVarArgs {
  std::uint8_t length = 0;
  std::uint8_t colour = 0;
  std::uint16_t attr = 0;
};
constexpr Item text_var(std::uint8_t row, std::uint8_t col, TextVarArgs a) {
  Item i;
  i.kind = Kind::TextVar, i.row = row, i.col = col, i.length = a.length, i.colour = a.colour;
  i.attr = a.attr;
  return i;
}

// A repeat group whose members are the `count` items right after it. Occurrence k (0-based) of
// a member at (r, c) is drawn at r + row_step * (k % rows), c + col_step * (k / rows).
struct RepeatArgs {
  std::uint8_t rows = 1;  // occurrences down
  std::uint8_t cols = 1;  // occurrences across
  std::uint8_t row_step = 1, col_step = 0;
  std::uint8_t count = 1;
};
constexpr Item repeat(RepeatArgs a) {
  Item i;
  i.kind = Kind::Repeat, i.rows = a.rows, i.cols = a.cols, i.row_step = a.row_step;
  i.col_step = a.col_step, i.count = a.count;
  return i;
}

// An entry field: its picture, the slot of its variable (-1: none), attribute word, colours,
// help keyword and back-out target (0: the previous field).
struct EntryArgs {
  Picture pic{};
  std::int8_t var = -1;
  std::uint16_t attr = 0;
  std::uint8_t colour = 0, hl = 0;
  std::string_view help{};
  std::uint16_t backout = 0;
};
constexpr Item entry(std::uint8_t row, std::uint8_t col, EntryArgs a) {
  Item i;
  i.kind = Kind::Entry, i.row = row, i.col = col, i.pic = a.pic, i.var = a.var, i.attr = a.attr;
  i.colour = a.colour, i.hl_colour = a.hl, i.help = a.help, i.backout = a.backout;
  return i;
}

// A control field: an entry field without picture or variable, completed the moment the
// cycle reaches it.
constexpr Item control(std::uint8_t row, std::uint8_t col) {
  return entry(row, col, {.attr = UNDER_REVERSED});
}

// A menu field followed by its `count` menu items.
struct MenuArgs {
  std::int8_t var = -1;
  std::uint16_t attr = 0;
  std::uint8_t count = 0;
  std::string_view help{};
  std::uint8_t colour = 0;
  std::uint16_t backout = 0;
};
constexpr Item menu(std::uint8_t row, std::uint8_t col, MenuArgs a) {
  Item i;
  i.kind = Kind::Menu, i.row = row, i.col = col, i.var = a.var, i.attr = a.attr;
  i.count = a.count, i.help = a.help, i.colour = a.colour, i.backout = a.backout;
  return i;
}

// One choice of the menu before it: its text, drawn in `colour`, and `hl` while highlighted.
struct MenuItemArgs {
  std::uint8_t colour = 0, hl = 0;
  std::uint16_t attr = 0;
};
constexpr Item menu_item(std::uint8_t row, std::uint8_t col, std::string_view s, MenuItemArgs a) {
  Item i;
  i.kind = Kind::MenuItem, i.row = row, i.col = col, i.text = s, i.colour = a.colour;
  i.hl_colour = a.hl, i.attr = a.attr;
  return i;
}

constexpr Item pause(std::uint8_t row, std::uint8_t col, std::string_view prompt = {}) {
  Item i;
  i.kind = Kind::Pause, i.row = row, i.col = col, i.text = prompt;
  return i;
}

// The highlight bar: `rows` rows of `width` columns, inside the repeat group before it.
struct PointArgs {
  std::uint8_t width = 0, rows = 1;
  std::uint16_t attr = 0;
  std::uint8_t colour = 0;
  std::uint16_t backout = CURRENT - 1;
};
constexpr Item point(std::uint8_t row, std::uint8_t col, PointArgs a) {
  Item i;
  i.kind = Kind::Point, i.row = row, i.col = col, i.cols = a.width, i.rows = a.rows;
  i.attr = a.attr, i.colour = a.colour, i.backout = a.backout;
  return i;
}

// A text box: a window of `rows` x `cols` onto the memo in slot `var`.
struct TextBoxArgs {
  std::uint8_t rows = 0, cols = 0;
  std::int8_t var = -1;
  std::uint16_t attr = 0;
  std::uint8_t colour = 0, hl = 0;
  std::string_view help{};
};
constexpr Item text_box(std::uint8_t row, std::uint8_t col, TextBoxArgs a) {
  Item i;
  i.kind = Kind::TextBox, i.row = row, i.col = col, i.rows = a.rows, i.cols = a.cols;
  i.var = a.var, i.attr = a.attr, i.colour = a.colour, i.hl_colour = a.hl, i.help = a.help;
  return i;
}

// ---- looking items up ------------------------------------------------------------------------

constexpr bool is_field(Kind k) {
  return k == Kind::Entry || k == Kind::Menu || k == Kind::Pause || k == Kind::Point ||
         k == Kind::TextBox;
}

// The index of the first item of `kind` at (row, col), -1 when there is none. Procedures write
// into items by index; a definition finds them with this and static_asserts the result.
constexpr int find_item(std::span<const Item> items, Kind kind, int row, int col) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == kind && items[i].row == row && items[i].col == col)
      return static_cast<int>(i);
  return -1;
}

// The field number of item `item`: fields count from 1 in definition order.
constexpr int field_number(std::span<const Item> items, int item) {
  int n = 0;
  for (int i = 0; i <= item && i < static_cast<int>(items.size()); ++i)
    if (is_field(items[i].kind)) ++n;
  return n;
}

}  // namespace pm::screen

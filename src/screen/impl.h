// Inside the screen layer: the cell buffer, the stack of open screens and the state the field
// editors share. Nothing outside src/screen includes this header.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/help.h"
#include "screen/look.h"
#include "screen/screen.h"

namespace pm::screen {

inline constexpr int ROWS = platform::ROWS;
inline constexpr int COLS = platform::COLS;
inline constexpr std::uint8_t kHelpColour = colour(pc::BLACK, pc::LIGHT_GREY);

using platform::Cell;

// A count, width or offset as a size; a negative one as 0.
template <class Int>
constexpr std::size_t to_size(Int n) {
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// An absolute rectangle of the display.
struct Rect {
  int row = 1, col = 1, rows = ROWS, cols = COLS;
  bool contains(int r, int c) const {
    return r >= row && r < row + rows && c >= col && c < col + cols;
  }
};
inline constexpr Rect kWholeScreen{};

struct CursorState {
  int row = 1, col = 1;
  bool visible = false;
  bool operator==(const CursorState&) const = default;
};

// The 80x25 cells the program draws into and the cells the display was last sent. flush()
// sends the difference, so a frame that changes one cell costs one put.
class CellBuffer {
 public:
  Cell& at(int row, int col) { return cells_[platform::cell_index(row, col)]; }
  const Cell& at(int row, int col) const { return cells_[platform::cell_index(row, col)]; }
  // Sends the changed cells and the cursor (when it moved); then Display::flush
  // when anything was sent. The first call sends every cell.
  void flush(platform::Display& display, const CursorState& cursor);
  void resend_all() {
    everything_ = true;
    cursor_sent_ = false;
  }

 private:
  platform::CellGrid cells_{};
  platform::CellGrid shown_{};
  bool everything_ = true;
  CursorState sent_cursor_{};
  bool cursor_sent_ = false;
};

// Per item of the open definition.
struct ItemInfo {
  int group = -1;                    // index of the Repeat item it belongs to, -1: none
  int count = 1;                     // occurrences (the group's size, 1 outside groups)
  std::vector<std::uint8_t> colour;  // effective normal colour per occurrence
  std::vector<std::uint8_t> hl;      // effective highlight colour per occurrence
};

// Per field of the open definition.
struct FieldState {
  int item = 0;             // index in the item list
  std::string value;        // what the field shows: an entry's text, a text box's memo
  std::string highlighted;  // a menu left without a choice: the item it was left on
  bool visited = false;
};

struct Frame {
  const ScreenDef* def = nullptr;
  std::span<const Item> items;
  std::vector<Var> vars;
  Rect area;
  std::vector<Cell> saved;    // what the screen covers, row by row
  CursorState cursor_before;  // the cursor of the screen below
  std::vector<ItemInfo> info;
  std::vector<FieldState> fields;  // fields[n - 1] is field n
  std::vector<int> group_index;    // per item: the 1-based index of a Repeat item
  int current = 0;                 // the field being edited, or the one last completed
  int next = 1;                    // the field the next cycle starts with
  bool pass = false;               // a complete-all pass is running
  std::uint8_t base = 0x1F;        // effective base colour

  int field_count() const { return static_cast<int>(fields.size()); }
  const Item& field_item(int field) const { return items[fields[field - 1].item]; }
  // Absolute position of occurrence `occ` of item `i`.
  int abs_row(int i, int occ = 0) const;
  int abs_col(int i, int occ = 0) const;
  // The variable bound to item `i`, or nullptr.
  const Var* var_of(int i) const;
};

// What one field edit ended with.
enum class Move { Forward, Backward };

struct Screen::Impl {
  Impl(platform::Keyboard& k, platform::Display& d, platform::Speaker& s)
      : keyboard(k), display(d), speaker(s) {}

  platform::Keyboard& keyboard;
  platform::Display& display;
  // The rows the display shows right now: ROWS, or ROWS - 1 (row 25 left out).
  int shown_rows() const { return std::clamp(display.rows(), ROWS - 1, ROWS); }
  platform::Speaker& speaker;
  CellBuffer buf;
  std::vector<std::unique_ptr<Frame>> stack;

  // Start-up output.
  std::uint8_t colour = 0x07;
  bool colour_on = false;

  // Where the user last was (absolute row, column, width): the placement rule's anchor.
  struct Anchor {
    int row = 1, col = 1, width = COLS;
  } anchor;

  // Program-wide cycle values.
  struct Range {
    keys::Code first, last;
  };
  std::array<Range, 16> alerts{};
  int alert_count = 0;
  int completed = 0;
  keys::Code last_key = keys::NONE;
  // The key the last peek_key found, until the next read: it is still waiting.
  keys::Code peeked = keys::NONE;
  // A screen was opened or closed since the last flush: its frame is sent even with keys
  // waiting (read_key).
  bool screens_changed = false;
  int menu_choice = 0;

  // The procedure's cursor, and the one an editor shows while it edits.
  CursorState cursor;
  std::optional<CursorState> edit_cursor;

  bool entry_insert = false;  // entry fields start in overwrite mode
  bool box_insert = true;     // the text box starts in insert mode
  bool lock_keys = true;      // number-lock handling of entry fields

  Help help;

  // A notice over the screen and the cells it covers, put back by the next key read.
  struct Notice {
    Rect area;
    std::vector<Cell> under;
  };
  std::optional<Notice> notice;
  void clear_notice();
  // The line shown while the program waits for its record file, and the cells under it.
  std::optional<Notice> wait_line;
  // Keys read by the procedures (not those a wait dropped).
  std::uint64_t keys_taken = 0;

  Frame& top();
  const Frame& top() const;

  // Screen::set_idle: the screen it is for, what to watch, what to call.
  struct Idle {
    const Frame* frame = nullptr;
    int fd = -1;
    std::function<bool()> news;
  };
  Idle idle;
  keys::Code handed = keys::NONE;  // Screen::hand_key, for the read_key under way
  std::chrono::steady_clock::time_point idle_watch_from{};  // see wait_idle
  void wait_idle();

  // ---- drawing (absolute positions, clipped to `clip`) ----
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr, const Rect& clip);
  // Draws a definition text: 0xFF ch n runs expand, NUL cells are left untouched.
  void draw_text(int row, int col, std::string_view s, std::uint8_t attr, const Rect& clip);
  // Plain text, every byte a character.
  void draw_plain(int row, int col, std::string_view s, std::uint8_t attr, const Rect& clip);
  void fill(const Rect& r, std::uint8_t ch, std::uint8_t attr);
  std::vector<Cell> save(const Rect& r) const;
  void restore(const Rect& r, const std::vector<Cell>& cells);
  // Moves the rectangle's lines by `lines` (positive: up), blanking what is uncovered.
  void scroll(const Rect& r, int lines, std::uint8_t attr);

  void flush();
  // `covered`: a stop or help is over the screen (no idle calls meanwhile).
  keys::Code read_key(bool covered = false);
  // The screen the beep is about is shown before it sounds, even with keys waiting.
  void beep() {
    flush();
    speaker.beep();
  }

  // ---- items ----
  void draw_screen(Frame& f);
  void show_field(Frame& f, int field, bool highlighted);
  void store_field(Frame& f, int field);
  void load_field(Frame& f, int field);
  int occurrence(const Frame& f, int item) const;
  int resolve(const Frame& f, int ref) const;
  void check_item(const Frame& f, int item, Kind kind) const;

  // ---- the cycle and its editors ----
  bool is_alert(keys::Code k) const;
  // Reads a key for a field: flushes, shows help on F1/Shift-F1 until another key comes.
  keys::Code field_key(Frame& f, int field);
  // Edits one field with the editor of its kind (editor.h).
  Move edit(Frame& f, int field);
  int back_target(const Frame& f, int field) const;

  void show_help(Frame& f, int field);
  // A double-lined box at `area` with a title in its top line and a footer in its bottom
  // line; `lines` start in its third column. For help and the stop.
  void draw_box(const Rect& area, std::uint8_t attr, std::string_view title,
                std::string_view footer, const std::vector<std::string>& lines);
};

// Colour arithmetic of the attribute word's low byte.
std::uint8_t apply_modifiers(std::uint16_t attr, std::uint8_t colour, std::uint8_t under);
// Foreground and background swapped, intensity dropped, blink kept.
std::uint8_t swap_colours(std::uint8_t colour);

// Pictures.
std::string format_pattern(const Picture& pic, std::string_view value);
std::string format_number(long n, int width);
bool is_blank_value(const Picture& pic, std::string_view value);
// The placement rule: top-left corner of an h x w screen next to the anchor.
std::pair<int, int> place(int h, int w, int anchor_row, int anchor_col, int anchor_width);
// The top row of an h-row window that should start at `top`: as high as it must stand to end
// on the last row the display shows (row 24 of a 24-row terminal), never above row 1.
int shown_top(int top, int h, int shown_rows);

}  // namespace pm::screen

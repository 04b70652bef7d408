// The four browse views: each pairs a key order of the record file with its locator, its page
// entry, its table columns and its screen. One browse engine (engine.h) runs all four.
//
// Every view screen has the same structure. Its first items are the ones the engine writes or
// drives, always at the same indices (ItemIndex below); the decoration (colour areas, frame,
// titles, headings and the help panel) follows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "data/record.h"
#include "screen/def.h"
#include "screen/look.h"

namespace pm::browse {

// Rows of the table, and the width of the highlight bar and of the table area.
inline constexpr int PAGE_ROWS = 10;
inline constexpr int TABLE_WIDTH = 77;
inline constexpr int TABLE_TOP = 6;

// Screen items the engine addresses, by index in every view's item list.
enum ItemIndex : int {
  ITEM_COUNT = 0,  // record count, row 3 column 11
  ITEM_LOCATE,     // the LOCATE text
  ITEM_FIELD1,     // control field 1: Esc here leaves
  ITEM_FIELD2,     // control field 2: in front of the bar
  ITEM_TABLE,      // the repeat group of the ten table rows; its index is the row index
  ITEM_BAR,        // field 3: the highlight bar
  ITEM_COLUMN,     // the first of the four table columns
  ITEM_DECOR = ITEM_COLUMN + 4,
};

// Field numbers of the view screens.
inline constexpr int FIELD_LEAVE = 1;
inline constexpr int FIELD_LOCATE = 2;
inline constexpr int FIELD_BAR = 3;

struct Column {
  data::Field field;
  std::uint8_t col;    // window column of its first cell
  std::uint8_t width;  // the record field's width
};
constexpr Column column(data::Field f, std::uint8_t col) {
  return {f, col, data::info(f).width};
}

inline constexpr std::size_t MAX_ENTRY_FIELDS = 5;
inline constexpr std::size_t ENTRY_SLOT = 30;  // a page entry's room for one field

struct View {
  data::Key key;
  data::Field locator;         // the key's first component
  std::uint8_t locator_width;  // most characters the locator takes
  // What a page entry keeps of a record (besides its record position): every component of the
  // key, so that the page can position the key on any of its entries, and TOLL.
  std::array<data::Field, MAX_ENTRY_FIELDS> entry;
  std::uint8_t entry_count;
  std::array<Column, 4> columns;  // in the order a row is written
  screen::ScreenDef screen;
};

namespace detail {

using screen::Item;

using screen::colour;
namespace pc = screen::pc;

// On blue: base, table, white words; the title; key names; action words; the
// multiple-products note.
inline constexpr std::uint8_t SCREEN = colour(pc::WHITE, pc::BLUE);
inline constexpr std::uint8_t FRAME = colour(pc::WHITE, pc::RED);
inline constexpr std::uint8_t TITLE = colour(pc::LIGHT_GREEN, pc::BLUE);
inline constexpr std::uint8_t YELLOW = colour(pc::YELLOW, pc::BLUE);
inline constexpr std::uint8_t CYAN = colour(pc::LIGHT_CYAN, pc::BLUE);
inline constexpr std::uint8_t RED = colour(pc::LIGHT_RED, pc::BLUE);
inline constexpr std::uint8_t MAGENTA = colour(pc::LIGHT_MAGENTA, pc::BLUE);

// A side line keeps the 78 cells between its two line characters transparent.
inline constexpr auto FRAME_TOP = screen::frame_top(screen::SINGLE, 80);
inline constexpr auto FRAME_SIDE = screen::frame_side(screen::SINGLE, 80);
inline constexpr auto FRAME_SEPARATOR = screen::frame_separator(screen::SINGLE, 80);
inline constexpr auto FRAME_BOTTOM = screen::frame_bottom(screen::SINGLE, 80);

struct Placed {
  std::uint8_t col;
  std::string_view text;
};

// What differs between the four screens beyond the table.
struct Look {
  std::string_view title;
  std::uint8_t locate_label_col;   // "LOCATE :"
  std::array<Placed, 4> headings;  // row 4
  bool narrow_bands;               // product view: row 4 yellow from column 11 to 78 and
                                   // rows 22-24 magenta from 6 to 78 (others: 2 to 80)
  std::string_view to_menu;        // row 18, column 69
  Placed ctrl_n, look_at, notes_page, of_record;  // row 19
  std::string_view rating;                        // row 20, column 26
  Placed and_then;                                // row 22, the words after the second "vendor"
  std::string_view key_word;                      // row 23, column 70
  Placed fill_in, field_name, from_view;          // row 24
};

constexpr std::uint8_t len(std::string_view s) {
  return static_cast<std::uint8_t>(s.size());
}

constexpr Item column_item(const Column& c) {
  return c.field == data::Field::TOLL
             ? screen::display(TABLE_TOP, c.col, screen::PIC_TOLL, SCREEN)
             : screen::text_var(TABLE_TOP, c.col, {.length = c.width, .colour = SCREEN});
}

// The items at the indices of ItemIndex.
constexpr std::array<Item, ITEM_DECOR> working_items(std::uint8_t locate_col,
                                                     std::uint8_t locate_width,
                                                     std::uint8_t bar_col,
                                                     const std::array<Column, 4>& cols) {
  const auto after_locate = static_cast<std::uint8_t>(locate_col + locate_width);
  return {
      screen::display(3, 11, screen::PIC_NUMBER, SCREEN),
      screen::text_var(3, locate_col, {.length = locate_width, .colour = SCREEN}),
      screen::control(3, after_locate),
      screen::control(3, after_locate),
      screen::repeat({.rows = PAGE_ROWS, .count = 5}),
      // Drawn in the reverse of the screen colours.
      screen::point(
          TABLE_TOP, bar_col,
          {.width = TABLE_WIDTH, .rows = 1, .attr = screen::UNDER_REVERSED, .colour = SCREEN}),
      column_item(cols[0]),
      column_item(cols[1]),
      column_item(cols[2]),
      column_item(cols[3]),
  };
}

constexpr std::array<Item, 25> frame_items() {
  std::array<Item, 25> a{};
  for (std::uint8_t r = 1; r <= 25; ++r) {
    const screen::FrameLine& line = r == 1              ? FRAME_TOP
                                    : r == 25           ? FRAME_BOTTOM
                                    : r == 5 || r == 16 ? FRAME_SEPARATOR
                                                        : FRAME_SIDE;
    a[r - 1] = screen::text(r, 1, line.view(), FRAME);
  }
  return a;
}

// Colour areas under the texts.
constexpr std::array<Item, 23> paint_items(const Look& k) {
  using screen::paint;
  const bool n = k.narrow_bands;
  return {
      paint(2, 2, {.rows = 1, .cols = 78, .colour = TITLE}),
      paint(3, k.locate_label_col, {.rows = 1, .cols = 8, .colour = YELLOW}),
      n ? paint(4, 11, {.rows = 1, .cols = 68, .colour = YELLOW})
        : paint(4, 2, {.rows = 1, .cols = 79, .colour = YELLOW}),
      paint(17, 5, {.rows = 2, .cols = 4, .colour = CYAN}),
      paint(17, 30, {.rows = 2, .cols = 1, .colour = CYAN}),
      paint(17, 57, {.rows = 2, .cols = 5, .colour = CYAN}),
      paint(17, 12, {.rows = 2, .cols = 4, .colour = RED}),
      paint(18, 16, {.rows = 1, .cols = 2, .colour = RED}),
      paint(18, 36, {.rows = 1, .cols = 8, .colour = RED}),
      paint(18, 64, {.rows = 1, .cols = 4, .colour = RED}),
      paint(17, 36, {.rows = 1, .cols = 4, .colour = RED}),
      paint(17, 66, {.rows = 1, .cols = 4, .colour = RED}),
      paint(19, k.ctrl_n.col, {.rows = 1, .cols = len(k.ctrl_n.text), .colour = CYAN}),
      paint(19, k.notes_page.col, {.rows = 1, .cols = len(k.notes_page.text), .colour = RED}),
      n ? paint(22, 6, {.rows = 3, .cols = 73, .colour = MAGENTA})
        : paint(22, 2, {.rows = 3, .cols = 79, .colour = MAGENTA}),
      paint(22, 15, {.rows = 1, .cols = 18, .colour = YELLOW}),
      paint(22, 39, {.rows = 1, .cols = 6, .colour = SCREEN}),
      paint(22, 61, {.rows = 1, .cols = 6, .colour = SCREEN}),
      paint(22, 47, {.rows = 1, .cols = 9, .colour = CYAN}),
      paint(23, 18, {.rows = 1, .cols = 5, .colour = CYAN}),
      paint(23, 38, {.rows = 1, .cols = 6, .colour = CYAN}),
      paint(23, 63, {.rows = 1, .cols = 6, .colour = CYAN}),
      paint(24, k.field_name.col, {.rows = 1, .cols = len(k.field_name.text), .colour = SCREEN}),
  };
}

constexpr std::array<Item, 50> text_items(const Look& k) {
  using screen::text;
  return {
      // Title, centred between the frame sides.
      text(2, static_cast<std::uint8_t>(2 + (78 - k.title.size()) / 2), k.title, TITLE),
      text(3, 3, "RECORDS:", SCREEN),
      text(3, k.locate_label_col, "LOCATE :", YELLOW),
      text(4, k.headings[0].col, k.headings[0].text, YELLOW),
      text(4, k.headings[1].col, k.headings[1].text, YELLOW),
      text(4, k.headings[2].col, k.headings[2].text, YELLOW),
      text(4, k.headings[3].col, k.headings[3].text, YELLOW),

      text(17, 5, "INS", CYAN),
      text(17, 9, "to", SCREEN),
      text(17, 12, "ADD", RED),
      text(17, 16, "record", SCREEN),
      text(17, 30, "\x19", CYAN),  // down arrow
      text(17, 32, "for", SCREEN),
      text(17, 36, "NEXT", RED),
      text(17, 41, "record", SCREEN),
      text(17, 57, "ENTER", CYAN),
      text(17, 63, "to", SCREEN),
      text(17, 66, "EDIT", RED),
      text(17, 71, "record", SCREEN),

      text(18, 5, "DEL", CYAN),
      text(18, 9, "to", SCREEN),
      text(18, 12, "DELETE", RED),
      text(18, 19, "record", SCREEN),
      text(18, 30, "\x18", CYAN),  // up arrow
      text(18, 32, "for", SCREEN),
      text(18, 36, "PREVIOUS", RED),
      text(18, 45, "record", SCREEN),
      text(18, 57, "ESC", CYAN),
      text(18, 61, "to", SCREEN),
      text(18, 64, "EXIT", RED),
      text(18, 69, k.to_menu, SCREEN),

      text(19, k.ctrl_n.col, k.ctrl_n.text, CYAN),
      text(19, k.look_at.col, k.look_at.text, SCREEN),
      text(19, k.notes_page.col, k.notes_page.text, RED),
      text(19, k.of_record.col, k.of_record.text, SCREEN),

      text(20, 26, k.rating, SCREEN),

      text(22, 6, "To enter", MAGENTA),
      text(22, 15, "MULTIPLE PRODUCTS", YELLOW),
      text(22, 33, "for a", MAGENTA),
      text(22, 39, "vendor", SCREEN),
      text(22, 45, ",", MAGENTA),
      text(22, 47, "highlight", CYAN),
      text(22, 57, "the", MAGENTA),
      text(22, 61, "vendor", SCREEN),
      text(22, k.and_then.col, k.and_then.text, MAGENTA),

      text(23, 8, "press the", MAGENTA),
      text(23, 18, "ENTER", CYAN),
      text(23, 24, "key, then the", MAGENTA),
      text(23, 38, "ESCAPE", CYAN),
      text(23, 45, "key, and then the", MAGENTA),
  };
}

constexpr std::array<Item, 5> last_items(const Look& k) {
  using screen::text;
  return {
      text(23, 63, "INSERT", CYAN),
      text(23, 70, k.key_word, MAGENTA),
      text(24, k.fill_in.col, k.fill_in.text, MAGENTA),
      text(24, k.field_name.col, k.field_name.text, SCREEN),
      text(24, k.from_view.col, k.from_view.text, MAGENTA),
  };
}

template <std::size_t... N>
constexpr auto join(const std::array<Item, N>&... parts) {
  std::array<Item, (N + ...)> out{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N),
   ...);
  return out;
}

constexpr auto view_items(std::uint8_t locate_col, std::uint8_t locate_width, std::uint8_t bar_col,
                          const std::array<Column, 4>& cols, const Look& look) {
  return join(working_items(locate_col, locate_width, bar_col, cols), paint_items(look),
              frame_items(), text_items(look), last_items(look));
}

using data::Field;

inline constexpr std::string_view FILL_IN = "This will fill in all fields but the";
inline constexpr std::string_view FROM_VIEW = "field from this view.";
inline constexpr std::string_view TOLL_FREE = "TOLL FREE #";

// ---- product view ----
inline constexpr std::array<Column, 4> PRODUCT_COLUMNS{{
    column(Field::PRODUCT, 3),
    column(Field::CLASS, 29),
    column(Field::VENDOR, 35),
    column(Field::TOLL, 66),
}};
inline constexpr Look PRODUCT_LOOK{
    .title = "PROMAVEN DATABASE BY PRODUCT",
    .locate_label_col = 24,
    .headings = {{{11, "PRODUCT"}, {29, "CLASS"}, {46, "VENDOR"}, {67, TOLL_FREE}}},
    .narrow_bands = true,
    .to_menu = "to MENU",
    .ctrl_n = {11, "CTRL + N"},
    .look_at = {20, "to look at the"},
    .notes_page = {35, "NOTES PAGE"},
    .of_record = {46, "of the highlighted record"},
    .rating = "CLASS is a user defined rating",
    .and_then = {68, "and then"},
    .key_word = "key.",
    .fill_in = {8, FILL_IN},
    .field_name = {45, "PRODUCT"},
    .from_view = {53, FROM_VIEW},
};
inline constexpr auto PRODUCT_ITEMS = view_items(33, 25, 3, PRODUCT_COLUMNS, PRODUCT_LOOK);

// ---- class view ----
inline constexpr std::array<Column, 4> CLASS_COLUMNS{{
    column(Field::CLASS, 2),
    column(Field::PRODUCT, 8),
    column(Field::VENDOR, 34),
    column(Field::TOLL, 65),
}};
inline constexpr Look CLASS_LOOK{
    .title = "PROMAVEN DATABASE BY CLASS",
    .locate_label_col = 34,
    .headings = {{{2, "CLASS"}, {17, "PRODUCT"}, {45, "VENDOR"}, {67, TOLL_FREE}}},
    .narrow_bands = false,
    .to_menu = "to menu",
    .ctrl_n = {11, "CTRL + N"},
    .look_at = {20, "to look at the"},
    .notes_page = {35, "NOTES PAGE"},
    .of_record = {46, "of the highlighted record."},
    .rating = "CLASS is a user defined rating.",
    .and_then = {68, "and then"},
    .key_word = "KEY.",
    .fill_in = {9, FILL_IN},
    .field_name = {46, "CLASS"},
    .from_view = {52, FROM_VIEW},
};
inline constexpr auto CLASS_ITEMS = view_items(43, 5, 2, CLASS_COLUMNS, CLASS_LOOK);

// ---- vendor view ----
inline constexpr std::array<Column, 4> VENDOR_COLUMNS{{
    column(Field::VENDOR, 2),
    column(Field::PRODUCT, 33),
    column(Field::CLASS, 59),
    column(Field::TOLL, 65),
}};
inline constexpr Look VENDOR_LOOK{
    .title = "PROMAVEN DATABASE BY VENDOR",
    .locate_label_col = 22,
    .headings = {{{14, "VENDOR"}, {42, "PRODUCT"}, {59, "CLASS"}, {67, TOLL_FREE}}},
    .narrow_bands = false,
    .to_menu = "to menu",
    .ctrl_n = {13, "CTRL + N"},
    .look_at = {22, "to look at"},
    .notes_page = {33, "NOTES PAGE"},
    .of_record = {44, "of the highlighted record."},
    .rating = "CLASS is a user defined rating.",
    .and_then = {67, ", and then"},
    .key_word = "key.",
    .fill_in = {9, FILL_IN},
    .field_name = {46, "VENDOR"},
    .from_view = {53, FROM_VIEW},
};
inline constexpr auto VENDOR_ITEMS = view_items(31, 30, 2, VENDOR_COLUMNS, VENDOR_LOOK);

// ---- line view ----
inline constexpr std::array<Column, 4> LINE_COLUMNS{{
    column(Field::LINE, 2),
    column(Field::VENDOR, 28),
    column(Field::TOLL, 59),
    column(Field::CLASS, 74),
}};
inline constexpr Look LINE_LOOK{
    .title = "PROMAVEN DATABASE BY LINE",
    .locate_label_col = 24,
    .headings = {{{13, "LINE"}, {40, "VENDOR"}, {61, TOLL_FREE}, {74, "CLASS"}}},
    .narrow_bands = false,
    .to_menu = "to menu",
    .ctrl_n = {11, "CTRL + N"},
    .look_at = {20, "to look at the"},
    .notes_page = {35, "NOTES PAGE"},
    .of_record = {46, "for the highlighted record"},
    .rating = "CLASS is a user defined rating.",
    .and_then = {68, "and then"},
    .key_word = "key.",
    .fill_in = {10, FILL_IN},
    .field_name = {47, "LINE"},
    .from_view = {52, FROM_VIEW},
};
inline constexpr auto LINE_ITEMS = view_items(33, 25, 2, LINE_COLUMNS, LINE_LOOK);

}  // namespace detail

inline constexpr View PRODUCT_VIEW{
    .key = data::Key::BY_PRODUCT,
    .locator = data::Field::PRODUCT,
    .locator_width = data::info(data::Field::PRODUCT).width,
    .entry = {data::Field::PRODUCT, data::Field::CLASS, data::Field::VENDOR, data::Field::TOLL},
    .entry_count = 4,
    .columns = detail::PRODUCT_COLUMNS,
    .screen = {25, 80, detail::SCREEN, "SHO_PROD", detail::PRODUCT_ITEMS},
};

inline constexpr View CLASS_VIEW{
    .key = data::Key::BY_CLASS,
    .locator = data::Field::CLASS,
    .locator_width = data::info(data::Field::CLASS).width,
    .entry = {data::Field::CLASS, data::Field::PRODUCT, data::Field::VENDOR, data::Field::TOLL},
    .entry_count = 4,
    .columns = detail::CLASS_COLUMNS,
    .screen = {25, 80, detail::SCREEN, "SHO_CLAS", detail::CLASS_ITEMS},
};

inline constexpr View VENDOR_VIEW{
    .key = data::Key::BY_VENDOR,
    .locator = data::Field::VENDOR,
    .locator_width = data::info(data::Field::VENDOR).width,
    .entry = {data::Field::VENDOR, data::Field::PRODUCT, data::Field::CLASS, data::Field::TOLL},
    .entry_count = 4,
    .columns = detail::VENDOR_COLUMNS,
    .screen = {25, 80, detail::SCREEN, "SHO_VEND", detail::VENDOR_ITEMS},
};

// PRODUCT, the key's third component, is kept although no column shows it.
inline constexpr View LINE_VIEW{
    .key = data::Key::BY_LINE_KEY,
    .locator = data::Field::LINE,
    .locator_width = data::info(data::Field::LINE).width,
    .entry = {data::Field::LINE, data::Field::VENDOR, data::Field::TOLL, data::Field::CLASS,
              data::Field::PRODUCT},
    .entry_count = 5,
    .columns = detail::LINE_COLUMNS,
    .screen = {25, 80, detail::SCREEN, "BY_LINE", detail::LINE_ITEMS},
};

namespace detail {
// Every item but a repeat group is placed: catches a table that has fewer entries than its size.
constexpr bool placed(std::span<const Item> items) {
  for (const Item& i : items)
    if (i.kind != screen::Kind::Repeat && (i.row == 0 || i.col == 0)) return false;
  return true;
}
static_assert(placed(PRODUCT_ITEMS) && placed(CLASS_ITEMS) && placed(VENDOR_ITEMS) &&
              placed(LINE_ITEMS));
// The items the engine addresses stand at their indices, and the fields have their numbers.
constexpr bool working(std::span<const Item> items) {
  using screen::Kind;
  return items[ITEM_COUNT].kind == Kind::Display && items[ITEM_LOCATE].kind == Kind::TextVar &&
         items[ITEM_TABLE].kind == Kind::Repeat && items[ITEM_BAR].kind == Kind::Point &&
         screen::field_number(items, ITEM_FIELD1) == FIELD_LEAVE &&
         screen::field_number(items, ITEM_FIELD2) == FIELD_LOCATE &&
         screen::field_number(items, ITEM_BAR) == FIELD_BAR &&
         screen::field_number(items, static_cast<int>(items.size()) - 1) == FIELD_BAR;
}
static_assert(working(PRODUCT_ITEMS) && working(CLASS_ITEMS) && working(VENDOR_ITEMS) &&
              working(LINE_ITEMS));
}  // namespace detail

namespace detail {
// The screens are laid out for these widths: the four columns of a row fill the table.
static_assert(data::info(data::Field::PRODUCT).width == 25 &&
              data::info(data::Field::CLASS).width == 5 &&
              data::info(data::Field::VENDOR).width == 30 &&
              data::info(data::Field::LINE).width == 25 &&
              data::info(data::Field::TOLL).width == 14);
// Every column ends inside the frame and before the next one starts; the page entry's slots
// hold the widest key component.
constexpr bool columns_fit(const View& v) {
  for (std::size_t i = 0; i < v.columns.size(); ++i) {
    const Column& c = v.columns[i];
    if (c.width != data::info(c.field).width || c.col + c.width > 80) return false;
    for (std::size_t j = 0; j < v.columns.size(); ++j)
      if (j != i && v.columns[j].col > c.col && v.columns[j].col < c.col + c.width) return false;
  }
  for (std::size_t i = 0; i < v.entry_count; ++i)
    if (data::info(v.entry[i]).width > ENTRY_SLOT) return false;
  return v.locator_width == data::info(v.locator).width;
}
static_assert(columns_fit(PRODUCT_VIEW) && columns_fit(CLASS_VIEW) && columns_fit(VENDOR_VIEW) &&
              columns_fit(LINE_VIEW));
}  // namespace detail

}  // namespace pm::browse

// The screens of the entry and view form and of the notes page, as static definitions.
//
// Field numbers (what the cycle reports) follow from the order of the field items below; the
// procedures name them through the F_* constants, and the static_asserts at the end keep the
// two in step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/record.h"
#include "form/pages.h"
#include "screen/def.h"

namespace pm::form {

using namespace std::string_view_literals;
using data::Field;
using screen::Item;
using screen::ScreenDef;

// Bindings: the form's variable slot of a record field is the field's index in RECORD.
constexpr std::int8_t slot(Field f) {
  return static_cast<std::int8_t>(f);
}

// ---- colours ----
inline constexpr std::uint8_t C_SCREEN = 0x1F;  // bright white on blue
inline constexpr std::uint8_t C_PROMPT = 0x1E;  // yellow on blue
inline constexpr std::uint8_t C_TITLE = 0x1A;   // light green on blue
inline constexpr std::uint8_t C_FRAME = 0x4F;   // bright white on red
inline constexpr std::uint8_t C_KEY = 0x1B;     // light cyan: key names
inline constexpr std::uint8_t C_ACTION = 0x1C;  // light red: actions, choice items
inline constexpr std::uint8_t C_JOIN = 0x1D;    // light magenta: words of the last two rows
inline constexpr std::uint8_t C_EDIT = 0x71;    // a field while the cursor is in it
inline constexpr std::uint8_t C_CHOSEN = 0x41;  // the highlighted choice item

// Entry fields take the colour under them and show reversed while edited.
inline constexpr std::uint16_t A_ENTRY = 0x0E41;     // upper case, left-justify, Num Lock
inline constexpr std::uint16_t A_REQUIRED = 0x0F41;  // the same, and required
inline constexpr std::uint16_t A_PLAIN = 0x0440;     // left-justify only, explicit colour
inline constexpr std::uint16_t A_CHOICE = 0x0041;    // a menu that does not wrap round

// TOLL as typed into the form: any toll-free area code, 800 when none is typed.
inline constexpr screen::Picture PIC_TOLL_ENTRY{screen::PicKind::Pattern, 14,
                                                screen::kTollTokens.tokens, &data::toll_free_form};

constexpr Item field_entry(std::uint8_t row, std::uint8_t col, screen::Picture pic, Field f,
                           std::string_view help, std::uint16_t attr = A_ENTRY) {
  return screen::entry(row, col, pic, slot(f), attr, C_SCREEN, C_EDIT, help);
}

// A choice field shows its one-letter value at its own position; its items follow it.
constexpr Item choice(std::uint8_t row, std::uint8_t col, Field f, std::uint8_t items,
                      std::string_view help) {
  Item i = screen::menu(row, col, slot(f), A_CHOICE, items, help, C_SCREEN);
  i.pic = screen::pic_text(1);
  i.hl_colour = C_EDIT;
  return i;
}

constexpr Item choice_item(std::uint8_t row, std::uint8_t col, std::string_view letter) {
  return screen::menu_item(row, col, letter, C_ACTION, C_CHOSEN);
}

// The item index of the first item of `kind` at (row, col); the definitions below are checked
// to hold it.
template <std::size_t N>
constexpr int item_at(const Item (&items)[N], screen::Kind kind, int row, int col) {
  for (std::size_t i = 0; i < N; ++i)
    if (items[i].kind == kind && items[i].row == row && items[i].col == col)
      return static_cast<int>(i);
  return -1;
}

// The field number of the item with index `item` (fields count from 1 in definition order).
template <std::size_t N>
constexpr int field_number(const Item (&items)[N], int item) {
  int n = 0;
  for (int i = 0; i <= item; ++i) {
    const auto k = items[i].kind;
    if (k == screen::Kind::Entry || k == screen::Kind::Menu || k == screen::Kind::Pause ||
        k == screen::Kind::Point || k == screen::Kind::TextBox)
      ++n;
  }
  return n;
}

// ---- the entry and view form ----------------------------------------------------------------

inline constexpr Item kFormItems[] = {
    // Frame: a single-line box with a separator above the key help. The side lines are
    // transparent between their ends.
    screen::text(1, 1, "\xDA\xFF\xC4\x4E\xBF"sv, C_FRAME),
    screen::repeat(16, 1, 1, 0, 1),
    screen::text(2, 1, "\xB3\xFF\x00\x4E\xB3"sv, C_FRAME),
    screen::text(18, 1, "\xC3\xFF\xC4\x4E\xB4"sv, C_FRAME),
    screen::repeat(6, 1, 1, 0, 1),
    screen::text(19, 1, "\xB3\xFF\x00\x4E\xB3"sv, C_FRAME),
    screen::text(25, 1, "\xC0\xFF\xC4\x4E\xD9"sv, C_FRAME),

    screen::text(2, 27, "PROMAVEN ENTRY and VIEW FORM", C_TITLE),

    // Prompts.
    screen::text(5, 3, "PRODUCT  :", C_PROMPT),
    screen::text(5, 40, "CLASS :", C_PROMPT),
    screen::text(5, 54, "PRODUCTION TIME:", C_PROMPT),
    screen::text(7, 3, "VENDOR   :", C_PROMPT),
    screen::text(7, 47, "LINE  :", C_PROMPT),
    screen::text(9, 3, "CONTACT  :", C_PROMPT),
    screen::text(9, 30, "EXTENSION:", C_PROMPT),
    screen::text(9, 52, "TIME ZONE :", C_PROMPT),
    screen::text(9, 64, "ST", C_SCREEN),
    screen::text(10, 3, "VOICE :", C_PROMPT),
    screen::text(10, 30, "FAX   :", C_PROMPT),
    screen::text(10, 56, "TOLL  :", C_PROMPT),
    screen::text(12, 3, "ADDRESS 1:", C_PROMPT),
    screen::text(13, 3, "ADDRESS 2:", C_PROMPT),
    screen::text(14, 3, "CITY     :", C_PROMPT),
    screen::text(14, 38, "STATE :", C_PROMPT),
    screen::text(14, 52, "ZIPCODE :", C_PROMPT),
    screen::text(15, 3, "ESTABLISHED :", C_PROMPT),
    screen::text(15, 42, "FEDERAL ID NUMBER :", C_PROMPT),
    screen::text(16, 3, "CATALOG AVAILABLE :", C_PROMPT),
    screen::text(16, 27, "or", C_SCREEN),
    screen::text(16, 42, "SAMPLES AVAILABLE :", C_PROMPT),
    screen::text(16, 66, "or", C_SCREEN),
    screen::text(17, 3, "COMMENT  :", C_PROMPT),

    // Key help under the separator.
    screen::text(19, 14, "\x19", C_KEY),
    screen::text(19, 16, "for", C_SCREEN),
    screen::text(19, 20, "NEXT", C_ACTION),
    screen::text(19, 25, "field", C_SCREEN),
    screen::text(19, 41, "CTRL + ESC", C_KEY),
    screen::text(19, 52, "to", C_SCREEN),
    screen::text(19, 55, "ABORT", C_ACTION),
    screen::text(19, 61, "changes", C_SCREEN),
    screen::text(20, 14, "\x18", C_KEY),
    screen::text(20, 16, "for", C_SCREEN),
    screen::text(20, 20, "PREVIOUS", C_ACTION),
    screen::text(20, 29, "field", C_SCREEN),
    screen::text(20, 41, "CTRL + ENTER", C_KEY),
    screen::text(20, 54, "to", C_SCREEN),
    screen::text(20, 57, "SAVE", C_ACTION),
    screen::text(20, 62, "changes", C_SCREEN),
    screen::text(21, 13, "CTRL + N", C_KEY),
    screen::text(21, 22, "to", C_SCREEN),
    screen::text(21, 25, "VIEW", C_ACTION),
    screen::text(21, 30, "or", C_SCREEN),
    screen::text(21, 33, "EDIT", C_ACTION),
    screen::text(21, 38, "the", C_SCREEN),
    screen::text(21, 42, "NOTES PAGE", C_PROMPT),
    screen::text(21, 53, "for this record.", C_SCREEN),
    screen::text(23, 6, "To enter", C_JOIN),
    screen::text(23, 15, "MULTIPLE PRODUCTS", C_PROMPT),
    screen::text(23, 32, ",", C_JOIN),
    screen::text(23, 34, "enter the first record", C_SCREEN),
    screen::text(23, 56, ", then", C_JOIN),
    screen::text(23, 63, "CTRL + ENTER", C_KEY),
    screen::text(23, 75, ",", C_JOIN),
    screen::text(24, 9, "then the", C_JOIN),
    screen::text(24, 18, "ENTER", C_KEY),
    screen::text(24, 24, "key, then the", C_JOIN),
    screen::text(24, 38, "ESCAPE", C_KEY),
    screen::text(24, 45, "key, and then the", C_JOIN),
    screen::text(24, 63, "INSERT", C_KEY),
    screen::text(24, 70, "key.", C_JOIN),

    // The status line.
    screen::display(3, 26, screen::pic_text(30), C_SCREEN, screen::INTENSE),

    // Fields 1 to 24.
    screen::control(3, 56),
    field_entry(5, 13, screen::pic_text(25), Field::PRODUCT, "PRODUCT", A_REQUIRED),
    field_entry(5, 47, screen::pic_text(5), Field::CLASS, "CLASS"),
    field_entry(5, 70, screen::pic_text(10), Field::PROD_TIM, "PROD_TIM"),
    field_entry(7, 13, screen::pic_text(30), Field::VENDOR, "VENDOR"),
    field_entry(7, 54, screen::pic_text(25), Field::LINE, "LINE"),
    field_entry(9, 13, screen::pic_text(15), Field::CONTACT, "CONTACT"),
    field_entry(9, 40, screen::pic_text(5), Field::EXTENSIO, "EXTENSIO"),
    choice(9, 63, Field::TIME_ZON, 4, "TIME_ZON"),
    choice_item(9, 67, "E"),
    choice_item(9, 69, "C"),
    choice_item(9, 71, "M"),
    choice_item(9, 73, "P"),
    field_entry(10, 10, screen::PIC_PHONE, Field::VOICE, "VOICE"),
    field_entry(10, 37, screen::PIC_PHONE, Field::FAX, "FAX"),
    field_entry(10, 63, PIC_TOLL_ENTRY, Field::TOLL, "TOLL"),
    field_entry(12, 13, screen::pic_text(30), Field::ADD_1, "ADD_1"),
    field_entry(13, 13, screen::pic_text(30), Field::ADD_2, "ADD_2"),
    field_entry(14, 13, screen::pic_text(20), Field::CITY, "CITY"),
    field_entry(14, 45, screen::pic_text(2), Field::STATE, "STATE"),
    field_entry(14, 61, screen::PIC_ZIP, Field::ZIP, "ZIP"),
    field_entry(15, 16, screen::pic_text(10), Field::ESTABLIS, "ESTABLIS"),
    field_entry(15, 61, screen::pic_text(15), Field::FEDID, "FEDID"),
    choice(16, 22, Field::CATALOG, 2, "CATALOG"),
    choice_item(16, 25, "Y"),
    choice_item(16, 30, "N"),
    choice(16, 61, Field::SAMPLES, 2, "SAMPLES"),
    choice_item(16, 64, "Y"),
    choice_item(16, 69, "N"),
    field_entry(17, 13, screen::pic_text(65), Field::NOTE, "NOTE", A_PLAIN),
    screen::control(17, 78),
    screen::pause(17, 78),
};

inline constexpr ScreenDef kFormDef{25, 80, C_SCREEN, "UPDATE", kFormItems};

inline constexpr int kFormStatus = item_at(kFormItems, screen::Kind::Display, 3, 26);

// Field numbers of the form.
inline constexpr int F_FIRST = 1;  // control field: Esc reaching it leaves
inline constexpr int F_PRODUCT = 2;
inline constexpr int F_WRITE = 23;    // control field: reaching it carries out the request
inline constexpr int F_CONFIRM = 24;  // pause field: the delete confirmation

inline constexpr PageFields kFormFields{F_FIRST, F_WRITE, F_CONFIRM};

static_assert(kFormStatus >= 0);
static_assert(field_number(kFormItems, item_at(kFormItems, screen::Kind::Entry, 5, 13)) ==
              F_PRODUCT);
static_assert(field_number(kFormItems, item_at(kFormItems, screen::Kind::Menu, 9, 63)) == 9);
static_assert(field_number(kFormItems, item_at(kFormItems, screen::Kind::Menu, 16, 61)) == 21);
static_assert(field_number(kFormItems, item_at(kFormItems, screen::Kind::Entry, 17, 13)) == 22);
static_assert(field_number(kFormItems, item_at(kFormItems, screen::Kind::Pause, 17, 78)) ==
              F_CONFIRM);
static_assert(field_number(kFormItems, static_cast<int>(std::size(kFormItems)) - 1) == F_CONFIRM);

// ---- the notes page -------------------------------------------------------------------------

inline constexpr std::uint8_t C_NOTES = 0x1E;  // the page's base colour, yellow on blue

inline constexpr Item kNotesItems[] = {
    // The text box reads bright white on the page's yellow: its area is painted first.
    screen::paint(5, 3, 20, 76, C_SCREEN),
    // A frame of full blocks.
    screen::text(1, 1, "\xFF\xDB\x50"sv, C_FRAME),
    screen::repeat(23, 1, 1, 0, 1),
    screen::text(2, 1, "\xDB\xFF\x00\x4E\xDB"sv, C_FRAME),
    screen::text(25, 1, "\xFF\xDB\x50"sv, C_FRAME),

    screen::text(2, 24, "PROMAVEN DATABASE NOTES FOR VENDORS", C_TITLE),
    screen::text(4, 20, "VENDOR NAME:", C_PROMPT),

    // The status line and the vendor of the record.
    screen::display(3, 26, screen::pic_text(30), C_NOTES, screen::INTENSE),
    screen::display(4, 33, screen::pic_text(30), C_NOTES, screen::INTENSE),

    // Fields 1 to 4.
    screen::control(4, 63),
    screen::text_box(5, 3, 20, 76, 0, screen::FROM_SCREEN | screen::HL_SWAP, C_SCREEN, C_EDIT,
                     "NOTES"),
    screen::control(5, 79),
    screen::pause(5, 79),
};

inline constexpr ScreenDef kNotesDef{25, 80, C_NOTES, "NOTES", kNotesItems};

// The same page for reading only (opened with no request to carry out): its text box does not
// take typing, as nothing typed there would be stored.
inline constexpr auto kNotesReadItems = [] {
  std::array<Item, std::size(kNotesItems)> items{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = kNotesItems[i];
    if (items[i].kind == screen::Kind::TextBox) items[i].attr |= screen::READ_ONLY;
  }
  return items;
}();
inline constexpr ScreenDef kNotesReadDef{25, 80, C_NOTES, "NOTES", kNotesReadItems};

inline constexpr int kNotesStatus = item_at(kNotesItems, screen::Kind::Display, 3, 26);
inline constexpr int kNotesVendor = item_at(kNotesItems, screen::Kind::Display, 4, 33);

// Field numbers of the notes page.
inline constexpr int N_FIRST = 1;
inline constexpr int N_TEXT = 2;
inline constexpr int N_WRITE = 3;
inline constexpr int N_CONFIRM = 4;

inline constexpr PageFields kNotesFields{N_FIRST, N_WRITE, N_CONFIRM};

static_assert(kNotesStatus >= 0 && kNotesVendor >= 0);
static_assert(field_number(kNotesItems, item_at(kNotesItems, screen::Kind::TextBox, 5, 3)) ==
              N_TEXT);
static_assert(field_number(kNotesItems, static_cast<int>(std::size(kNotesItems)) - 1) == N_CONFIRM);

}  // namespace pm::form

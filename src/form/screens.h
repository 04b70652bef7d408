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
#include "screen/look.h"

namespace pm::form {

using data::Field;
using screen::colour;
using screen::field_number;
using screen::find_item;
using screen::Item;
using screen::Kind;
using screen::ScreenDef;
namespace pc = screen::pc;

// Bindings: the form's variable slot of a record field is the field's index in RECORD.
constexpr std::int8_t slot(Field f) {
  return static_cast<std::int8_t>(f);
}

// ---- colours ----
inline constexpr std::uint8_t C_SCREEN = colour(pc::WHITE, pc::BLUE);
inline constexpr std::uint8_t C_PROMPT = colour(pc::YELLOW, pc::BLUE);
inline constexpr std::uint8_t C_TITLE = colour(pc::LIGHT_GREEN, pc::BLUE);
inline constexpr std::uint8_t C_FRAME = colour(pc::WHITE, pc::RED);
inline constexpr std::uint8_t C_KEY = colour(pc::LIGHT_CYAN, pc::BLUE);      // key names
inline constexpr std::uint8_t C_ACTION = colour(pc::LIGHT_RED, pc::BLUE);    // actions, choices
inline constexpr std::uint8_t C_JOIN = colour(pc::LIGHT_MAGENTA, pc::BLUE);  // last two rows
inline constexpr std::uint8_t C_EDIT = colour(pc::BLUE, pc::LIGHT_GREY);  // the field being edited
inline constexpr std::uint8_t C_CHOSEN = colour(pc::BLUE, pc::RED);       // the highlighted choice

// The picture a record field is typed through: its width, or its pattern.
constexpr screen::Picture picture_of(Field f) {
  const data::FieldInfo& i = data::info(f);
  if (i.picture.empty()) return screen::pic_text(i.width);
  for (const screen::Picture& p : {screen::PIC_PHONE, screen::PIC_TOLL, screen::PIC_ZIP}) {
    bool same = p.tokens.size() == i.picture.size();
    for (std::size_t k = 0; same && k < p.tokens.size(); ++k) same = p.tokens[k].ch == i.picture[k];
    if (!same) continue;
    // TOLL takes any toll-free area code, 800 when none is typed.
    screen::Picture typed = p;
    if (f == Field::TOLL) typed.finish = &data::toll_free_form;
    return typed;
  }
  throw "a record field's picture has no screen picture";  // fails the constant evaluation
}

// The attribute word of a record field's entry field: the field's storage rule (upper case,
// left-justify), made required where the form asks for a value. A pattern is typed like an
// upper-case field (the editor applies neither flag to it). The upper-case fields take the
// colour under them and switch Num Lock on while edited; the one-line comment names its
// colour. Every entry field shows reversed while edited.
constexpr std::uint16_t entry_attr(Field f, bool required = false) {
  const data::FieldInfo& i = data::info(f);
  const bool pattern = !i.picture.empty();
  std::uint16_t a = screen::HL_SWAP;
  if (i.left_justify || pattern) a |= screen::LEFT_JUSTIFY;
  if (i.upper || pattern) a |= screen::UPPER | screen::NUM_LOCK | screen::FROM_SCREEN;
  if (required) a |= screen::REQUIRED;
  return a;
}

constexpr Item field_entry(std::uint8_t row, std::uint8_t col, Field f, bool required = false) {
  return screen::entry(row, col,
                       {.pic = picture_of(f),
                        .var = slot(f),
                        .attr = entry_attr(f, required),
                        .colour = C_SCREEN,
                        .hl = C_EDIT,
                        .help = data::info(f).name});
}

// A choice field shows its one-letter value at its own position; its items, one per letter the
// field's storage rule offers, follow it.
constexpr Item choice(std::uint8_t row, std::uint8_t col, Field f) {
  const auto letters = static_cast<std::uint8_t>(data::info(f).choices.size());
  Item i = screen::menu(row, col,
                        {.var = slot(f),
                         .attr = screen::UNDER_REVERSED,
                         .count = letters,
                         .help = data::info(f).name,
                         .colour = C_SCREEN});
  i.pic = screen::pic_text(1);
  i.hl_colour = C_EDIT;
  return i;
}

// The k-th letter of field f's choices.
constexpr Item choice_item(std::uint8_t row, std::uint8_t col, Field f, std::size_t k) {
  return screen::menu_item(row, col, data::info(f).choices.substr(k, 1),
                           {.colour = C_ACTION, .hl = C_CHOSEN});
}

// The form's and the notes page's frames.
inline constexpr auto kBoxTop = screen::frame_top(screen::SINGLE, 80);
inline constexpr auto kBoxSide = screen::frame_side(screen::SINGLE, 80);
inline constexpr auto kBoxSeparator = screen::frame_separator(screen::SINGLE, 80);
inline constexpr auto kBoxBottom = screen::frame_bottom(screen::SINGLE, 80);
inline constexpr auto kBlockLine = screen::block_line(80);
inline constexpr auto kBlockSide = screen::block_side(80);

// ---- the entry and view form ----------------------------------------------------------------

inline constexpr Item kFormItems[] = {
    // Frame: a single-line box with a separator above the key help. The side lines are
    // transparent between their ends.
    screen::text(1, 1, kBoxTop.view(), C_FRAME),
    screen::repeat({.rows = 16}),
    screen::text(2, 1, kBoxSide.view(), C_FRAME),
    screen::text(18, 1, kBoxSeparator.view(), C_FRAME),
    screen::repeat({.rows = 6}),
    screen::text(19, 1, kBoxSide.view(), C_FRAME),
    screen::text(25, 1, kBoxBottom.view(), C_FRAME),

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
    field_entry(5, 13, Field::PRODUCT, true),
    field_entry(5, 47, Field::CLASS),
    field_entry(5, 70, Field::PROD_TIM),
    field_entry(7, 13, Field::VENDOR),
    field_entry(7, 54, Field::LINE),
    field_entry(9, 13, Field::CONTACT),
    field_entry(9, 40, Field::EXTENSIO),
    choice(9, 63, Field::TIME_ZON),
    choice_item(9, 67, Field::TIME_ZON, 0),
    choice_item(9, 69, Field::TIME_ZON, 1),
    choice_item(9, 71, Field::TIME_ZON, 2),
    choice_item(9, 73, Field::TIME_ZON, 3),
    field_entry(10, 10, Field::VOICE),
    field_entry(10, 37, Field::FAX),
    field_entry(10, 63, Field::TOLL),
    field_entry(12, 13, Field::ADD_1),
    field_entry(13, 13, Field::ADD_2),
    field_entry(14, 13, Field::CITY),
    field_entry(14, 45, Field::STATE),
    field_entry(14, 61, Field::ZIP),
    field_entry(15, 16, Field::ESTABLIS),
    field_entry(15, 61, Field::FEDID),
    choice(16, 22, Field::CATALOG),
    choice_item(16, 25, Field::CATALOG, 0),
    choice_item(16, 30, Field::CATALOG, 1),
    choice(16, 61, Field::SAMPLES),
    choice_item(16, 64, Field::SAMPLES, 0),
    choice_item(16, 69, Field::SAMPLES, 1),
    field_entry(17, 13, Field::NOTE),
    screen::control(17, 78),
    screen::pause(17, 78),
};

inline constexpr ScreenDef kFormDef{25, 80, C_SCREEN, "UPDATE", kFormItems};

inline constexpr int kFormStatus = find_item(kFormItems, Kind::Display, 3, 26);

// Field numbers of the form.
inline constexpr int F_FIRST = 1;  // control field: Esc reaching it leaves
inline constexpr int F_PRODUCT = 2;
inline constexpr int F_WRITE = 23;    // control field: reaching it carries out the request
inline constexpr int F_CONFIRM = 24;  // pause field: the delete confirmation

inline constexpr PageFields kFormFields{F_FIRST, F_WRITE, F_CONFIRM};

static_assert(kFormStatus >= 0);
static_assert(field_number(kFormItems, find_item(kFormItems, Kind::Entry, 5, 13)) == F_PRODUCT);
static_assert(field_number(kFormItems, find_item(kFormItems, Kind::Menu, 9, 63)) == 9);
static_assert(field_number(kFormItems, find_item(kFormItems, Kind::Menu, 16, 61)) == 21);
static_assert(field_number(kFormItems, find_item(kFormItems, Kind::Entry, 17, 13)) == 22);
static_assert(field_number(kFormItems, find_item(kFormItems, Kind::Pause, 17, 78)) == F_CONFIRM);
static_assert(field_number(kFormItems, static_cast<int>(std::size(kFormItems)) - 1) == F_CONFIRM);

// ---- the notes page -------------------------------------------------------------------------

inline constexpr std::uint8_t C_NOTES = C_PROMPT;  // the page's base colour

inline constexpr Item kNotesItems[] = {
    // The text box reads bright white on the page's yellow: its area is painted first.
    screen::paint(5, 3, {.rows = 20, .cols = 76, .colour = C_SCREEN}),
    // A frame of full blocks.
    screen::text(1, 1, kBlockLine.view(), C_FRAME),
    screen::repeat({.rows = 23}),
    screen::text(2, 1, kBlockSide.view(), C_FRAME),
    screen::text(25, 1, kBlockLine.view(), C_FRAME),

    screen::text(2, 24, "PROMAVEN DATABASE NOTES FOR VENDORS", C_TITLE),
    screen::text(4, 20, "VENDOR NAME:", C_PROMPT),

    // The status line and the vendor of the record.
    screen::display(3, 26, screen::pic_text(30), C_NOTES, screen::INTENSE),
    screen::display(4, 33, screen::pic_text(30), C_NOTES, screen::INTENSE),

    // Fields 1 to 4.
    screen::control(4, 63),
    screen::text_box(5, 3,
                     {.rows = 20,
                      .cols = data::MEMO_COLS,
                      .var = 0,
                      .attr = screen::UNDER_REVERSED,
                      .colour = C_SCREEN,
                      .hl = C_EDIT,
                      .help = "NOTES"}),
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

inline constexpr int kNotesStatus = find_item(kNotesItems, Kind::Display, 3, 26);
inline constexpr int kNotesVendor = find_item(kNotesItems, Kind::Display, 4, 33);

// Field numbers of the notes page.
inline constexpr int N_FIRST = 1;
inline constexpr int N_TEXT = 2;
inline constexpr int N_WRITE = 3;
inline constexpr int N_CONFIRM = 4;

inline constexpr PageFields kNotesFields{N_FIRST, N_WRITE, N_CONFIRM};

static_assert(kNotesStatus >= 0 && kNotesVendor >= 0);
static_assert(field_number(kNotesItems, find_item(kNotesItems, Kind::TextBox, 5, 3)) == N_TEXT);
static_assert(field_number(kNotesItems, static_cast<int>(std::size(kNotesItems)) - 1) == N_CONFIRM);

}  // namespace pm::form

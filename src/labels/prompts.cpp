// WHICH_CLASS and WHICH_PRODUC: the small brown windows that ask for the one class or product
// to print labels for. The typed text goes straight into SELECTION, which is never cleared, so
// each prompt opens with whatever was typed into either of them last.
#include <string_view>

#include "labels/labels.h"
#include "screen/def.h"
#include "screen/look.h"
#include "screen/page.h"

namespace pm::labels {

namespace {

using namespace screen;

// Variable slot of the entry field, and its width: all of SELECTION.
constexpr std::int8_t kSelection = 0;
constexpr Picture kSelectionPic =
    pic_text(static_cast<std::uint8_t>(data::Shared::SELECTION_WIDTH));

// The entry field: 30 characters, left-justified, number lock, colour from the screen made
// intense, yellow on red while edited; the case typed is kept.
constexpr std::uint16_t kEntryAttr = LEFT_JUSTIFY | NUM_LOCK | FROM_SCREEN | INTENSE;
constexpr std::uint8_t kEntryHighlight = colour(pc::YELLOW, pc::RED);

constexpr std::uint8_t kBase = colour(pc::WHITE, pc::BROWN);
constexpr std::uint8_t kTitle = colour(pc::LIGHT_BLUE, pc::BROWN);
constexpr std::uint8_t kLabel = colour(pc::LIGHT_GREEN, pc::BROWN);
constexpr std::uint8_t kClassFrame = colour(pc::YELLOW, pc::BROWN);

// The 12 x 50 single-line frame with a separator above the two bottom lines. The side lines
// are transparent between their ends, so they leave the paint areas inside alone.
constexpr FrameLine kTop = frame_top(SINGLE, 50);
constexpr FrameLine kSide = frame_side(SINGLE, 50);
constexpr FrameLine kSeparator = frame_separator(SINGLE, 50);
constexpr FrameLine kBottom = frame_bottom(SINGLE, 50);

constexpr Item kClassItems[] = {
    paint(2, 6, {.rows = 1, .cols = 41, .colour = kTitle}),
    paint(7, 7, {.rows = 1, .cols = 7, .colour = kLabel}),
    paint(10, 2, {.rows = 2, .cols = 48, .colour = kLabel}),
    text(1, 1, kTop.view(), kClassFrame),
    repeat({.rows = 7}),
    text(2, 1, kSide.view(), kClassFrame),
    text(9, 1, kSeparator.view(), kClassFrame),
    repeat({.rows = 2}),
    text(10, 1, kSide.view(), kClassFrame),
    text(12, 1, kBottom.view(), kClassFrame),
    text(2, 6, "FOR WHICH CLASS DO I PRINT MAILING LABELS", kTitle, FROM_SCREEN),
    text(4, 8, "ENTER THE ONE CLASS YOU WANT TO PRINT", kBase, FROM_SCREEN),
    text(5, 5, "MAILING LABELS FOR IN THE FOLLOWING FIELD.", kBase, FROM_SCREEN),
    text(7, 7, "CLASS =", kLabel, FROM_SCREEN),
    text(10, 3, "This will limit the mailing labels to printing", kLabel, FROM_SCREEN),
    text(11, 2, "only those records that meet the CLASS input.", kLabel, FROM_SCREEN),
    control(11, 47),
    entry(7, 15,
          {.pic = kSelectionPic,
           .var = kSelection,
           .attr = kEntryAttr,
           .colour = kBase,
           .hl = kEntryHighlight,
           .help = "INPUT"}),
    control(7, 45),
};

constexpr Item kProductItems[] = {
    paint(2, 3, {.rows = 1, .cols = 47, .colour = kTitle}),
    paint(7, 2, {.rows = 1, .cols = 14, .colour = kLabel}),
    paint(10, 2, {.rows = 2, .cols = 48, .colour = kLabel}),
    text(1, 1, kTop.view(), kBase),
    repeat({.rows = 7}),
    text(2, 1, kSide.view(), kBase),
    text(9, 1, kSeparator.view(), kBase),
    repeat({.rows = 2}),
    text(10, 1, kSide.view(), kBase),
    text(12, 1, kBottom.view(), kBase),
    text(2, 5, "FOR WHICH PRODUCT DO I PRINT MAILING LABELS", kTitle, FROM_SCREEN),
    text(4, 7, "ENTER THE ONE PRODUCT YOU WANT TO PRINT", kBase, FROM_SCREEN),
    text(5, 5, "MAILING LABELS FOR IN THE FOLLOWING FIELD.", kBase, FROM_SCREEN),
    text(7, 6, "PRODUCT =", kLabel, FROM_SCREEN),
    text(10, 3, "This will limit the mailing labels to printing", kLabel, FROM_SCREEN),
    text(11, 3, "only those records that meet the PRODUCT input.", kLabel, FROM_SCREEN),
    control(11, 50),
    entry(7, 16,
          {.pic = kSelectionPic,
           .var = kSelection,
           .attr = kEntryAttr,
           .colour = kBase,
           .hl = kEntryHighlight,
           .help = "INPUT"}),
    control(7, 46),
};

// No explicit position: the window opens next to the menu item that called for it.
constexpr ScreenDef kWhichClass{12, 50, kBase, "WHICH_CL", kClassItems};
constexpr ScreenDef kWhichProduct{12, 50, kBase, "WHICH_PR", kProductItems};

// Field numbers of both prompts.
constexpr int kFirst = 1;  // control field in front of the entry field
constexpr int kLast = 3;   // control field behind it: reaching it completes the prompt
static_assert(field_number(kClassItems, static_cast<int>(std::size(kClassItems)) - 1) == kLast &&
              field_number(kProductItems, static_cast<int>(std::size(kProductItems)) - 1) == kLast);

void ask(Context& ctx, const ScreenDef& def) {
  screen::Screen& scr = ctx.scr;
  const Var vars[] = {var(ctx.shared.SELECTION.span())};
  auto opened = scr.open(def, vars);
  scr.hide_cursor();
  for (;;) {
    // Ctrl-Enter: the complete-all pass runs through the entry field and on to the last field.
    const PassEnd end = page_pass(scr);
    if (end == PassEnd::Abandon) return;  // the alert key has already stored the typed text
    if (end == PassEnd::Completing) continue;
    const keys::Code key = scr.last_key();
    const int field = scr.completed_field();
    if (field == kFirst && key == keys::ESC) return;
    if (field == kLast) {
      ctx.shared.ACTION = data::ACTION_DONE;
      return;
    }
  }
}

}  // namespace

void WHICH_CLASS(Context& ctx) {
  ask(ctx, kWhichClass);
}
void WHICH_PRODUC(Context& ctx) {
  ask(ctx, kWhichProduct);
}

}  // namespace pm::labels

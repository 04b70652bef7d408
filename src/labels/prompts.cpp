// WHICH_CLASS and WHICH_PRODUC: the small brown windows that ask for the one class or product
// to print labels for. The typed text goes straight into SELECTION, which is never cleared, so
// each prompt opens with whatever was typed into either of them last.
#include <string_view>

#include "labels/labels.h"
#include "screen/def.h"
#include "screen/page.h"

namespace pm::labels {

namespace {

using namespace std::string_view_literals;
using namespace screen;

// Variable slot of the entry field.
constexpr std::int8_t kSelection = 0;

// The entry field: 30 characters, left-justified, number lock, colour from the screen made
// intense, yellow on red while edited; the case typed is kept.
constexpr std::uint16_t kEntryAttr = LEFT_JUSTIFY | NUM_LOCK | FROM_SCREEN | INTENSE;
static_assert(kEntryAttr == 0x0C09);
constexpr std::uint8_t kEntryHighlight = 0x4E;

constexpr std::uint8_t kBase = 0x6F;   // bright white on brown
constexpr std::uint8_t kTitle = 0x69;  // light blue on brown
constexpr std::uint8_t kLabel = 0x6A;  // light green on brown

// The 12 x 50 single-line frame with a separator above the two bottom lines. The side lines
// are transparent between their ends, so they leave the paint areas inside alone.
constexpr auto kTop = "\xDA\xFF\xC4\x30\xBF"sv;
constexpr auto kSide = "\xB3\xFF\x00\x30\xB3"sv;
constexpr auto kSeparator = "\xC3\xFF\xC4\x30\xB4"sv;
constexpr auto kBottom = "\xC0\xFF\xC4\x30\xD9"sv;

constexpr Item kClassItems[] = {
    paint(2, 6, 1, 41, kTitle),
    paint(7, 7, 1, 7, kLabel),
    paint(10, 2, 2, 48, kLabel),
    text(1, 1, kTop, 0x6E),
    repeat(7, 1, 1, 0, 1),
    text(2, 1, kSide, 0x6E),
    text(9, 1, kSeparator, 0x6E),
    repeat(2, 1, 1, 0, 1),
    text(10, 1, kSide, 0x6E),
    text(12, 1, kBottom, 0x6E),
    text(2, 6, "FOR WHICH CLASS DO I PRINT MAILING LABELS", kTitle, FROM_SCREEN),
    text(4, 8, "ENTER THE ONE CLASS YOU WANT TO PRINT", kBase, FROM_SCREEN),
    text(5, 5, "MAILING LABELS FOR IN THE FOLLOWING FIELD.", kBase, FROM_SCREEN),
    text(7, 7, "CLASS =", kLabel, FROM_SCREEN),
    text(10, 3, "This will limit the mailing labels to printing", kLabel, FROM_SCREEN),
    text(11, 2, "only those records that meet the CLASS input.", kLabel, FROM_SCREEN),
    control(11, 47),
    entry(7, 15, pic_text(30), kSelection, kEntryAttr, kBase, kEntryHighlight, "INPUT"),
    control(7, 45),
};

constexpr Item kProductItems[] = {
    paint(2, 3, 1, 47, kTitle),
    paint(7, 2, 1, 14, kLabel),
    paint(10, 2, 2, 48, kLabel),
    text(1, 1, kTop, kBase),
    repeat(7, 1, 1, 0, 1),
    text(2, 1, kSide, kBase),
    text(9, 1, kSeparator, kBase),
    repeat(2, 1, 1, 0, 1),
    text(10, 1, kSide, kBase),
    text(12, 1, kBottom, kBase),
    text(2, 5, "FOR WHICH PRODUCT DO I PRINT MAILING LABELS", kTitle, FROM_SCREEN),
    text(4, 7, "ENTER THE ONE PRODUCT YOU WANT TO PRINT", kBase, FROM_SCREEN),
    text(5, 5, "MAILING LABELS FOR IN THE FOLLOWING FIELD.", kBase, FROM_SCREEN),
    text(7, 6, "PRODUCT =", kLabel, FROM_SCREEN),
    text(10, 3, "This will limit the mailing labels to printing", kLabel, FROM_SCREEN),
    text(11, 3, "only those records that meet the PRODUCT input.", kLabel, FROM_SCREEN),
    control(11, 50),
    entry(7, 16, pic_text(30), kSelection, kEntryAttr, kBase, kEntryHighlight, "INPUT"),
    control(7, 46),
};

// No explicit position: the window opens next to the menu item that called for it.
constexpr ScreenDef kWhichClass{12, 50, kBase, "WHICH_CL", kClassItems};
constexpr ScreenDef kWhichProduct{12, 50, kBase, "WHICH_PR", kProductItems};

// Field numbers of both prompts.
constexpr int kFirst = 1;  // control field in front of the entry field
constexpr int kLast = 3;   // control field behind it: reaching it completes the prompt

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

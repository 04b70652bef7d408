#include "browse/find.h"

#include <string>

#include "base/fixed.h"
#include "screen/def.h"
#include "screen/look.h"
#include "screen/page.h"

namespace pm::browse {

namespace {

using namespace screen;

// The colours of the label prompts: bright white on brown, titles light blue, labels light
// green; the entry yellow on red while edited.
constexpr std::uint8_t kBase = colour(pc::WHITE, pc::BROWN);
constexpr std::uint8_t kTitle = colour(pc::LIGHT_BLUE, pc::BROWN);
constexpr std::uint8_t kLabel = colour(pc::LIGHT_GREEN, pc::BROWN);
constexpr std::uint8_t kEntryHighlight = colour(pc::YELLOW, pc::RED);
// The last text is offered: typing replaces it, a movement first keeps it for editing.
constexpr std::uint16_t kEntryAttr = OFFERED | LEFT_JUSTIFY | FROM_SCREEN | INTENSE;

constexpr FrameLine kTop = frame_top(SINGLE, 50);
constexpr FrameLine kSide = frame_side(SINGLE, 50);
constexpr FrameLine kBottom = frame_bottom(SINGLE, 50);

// Items of the prompt; the notice line is item kNoticeItem.
constexpr Item kFindItems[] = {
    paint(2, 4, {.rows = 1, .cols = 44, .colour = kTitle}),
    text(1, 1, kTop.view(), kBase),
    repeat({.rows = 4}),
    text(2, 1, kSide.view(), kBase),
    text(6, 1, kBottom.view(), kBase),
    text(2, 4, "FIND A TEXT IN ANY FIELD OR THE NOTES PAGE", kTitle, FROM_SCREEN),
    text(4, 4, "TEXT =", kLabel, FROM_SCREEN),
    control(4, 3),
    entry(4, 11,
          {.pic = pic_text(30),
           .var = 0,
           .attr = kEntryAttr,
           .colour = kBase,
           .hl = kEntryHighlight,
           .help = "FIND"}),
    control(4, 42),
};
constexpr ScreenDef kFind{6, 50, kBase, "FIND", kFindItems};

constexpr int kFirst = 1;  // control field in front of the entry field
constexpr int kLast = 3;   // control field behind it: reaching it completes the prompt

// The notice goes on the blank row of the browse's help panel, inside its frame, in the colour
// of the notice after a label run.
constexpr int kNoticeRow = 21, kNoticeCol = 2, kNoticeWidth = 78;
constexpr std::uint8_t kNoticeColour = colour(pc::YELLOW, pc::BLUE);

}  // namespace

bool ASK_FIND(Context& ctx) {
  screen::Screen& scr = ctx.scr;
  const Text<30> before = ctx.shared.FIND;
  const Var vars[] = {var(ctx.shared.FIND.span())};
  auto opened = scr.open(kFind, vars);
  scr.hide_cursor();
  for (;;) {
    const PassEnd end = page_pass(scr);
    if (end == PassEnd::Abandon) break;
    if (end == PassEnd::Completing) continue;
    const keys::Code key = scr.last_key();
    const int field = scr.completed_field();
    if (field == kFirst && key == keys::ESC) break;
    if (field == kLast && !ctx.shared.FIND.blank()) return true;
    if (field == kLast) break;  // nothing to look for: as if abandoned
  }
  ctx.shared.FIND = before;
  return false;
}

void NOT_FOUND(Context& ctx, std::string_view text) {
  screen::Screen& scr = ctx.scr;
  scr.beep();
  scr.notice(kNoticeRow, kNoticeCol, kNoticeWidth,
             screen::Screen::centre("no record mentions \"" + std::string(rtrim(text)) + "\"",
                                    kNoticeWidth),
             kNoticeColour);
}

}  // namespace pm::browse

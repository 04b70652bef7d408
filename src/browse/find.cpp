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
constexpr std::uint16_t kEntryAttr = LEFT_JUSTIFY | FROM_SCREEN | INTENSE;

constexpr FrameLine kTop = frame_top(SINGLE, 50);
constexpr FrameLine kSide = frame_side(SINGLE, 50);
constexpr FrameLine kBottom = frame_bottom(SINGLE, 50);

// Items of the prompt; the notice line is item kNoticeItem.
constexpr Item kFindItems[] = {
    paint(2, 4, 1, 44, kTitle),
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

// The notice: "no record mentions "..."" with room for the longest text (51 characters).
constexpr FrameLine kNoticeTop = frame_top(SINGLE, 56);
constexpr FrameLine kNoticeSide = frame_side(SINGLE, 56);
constexpr FrameLine kNoticeBottom = frame_bottom(SINGLE, 56);
constexpr int kNoticeText = 4;
constexpr Item kNoticeItems[] = {
    text(1, 1, kNoticeTop.view(), kBase),
    text(2, 1, kNoticeSide.view(), kBase),
    text(3, 1, kNoticeBottom.view(), kBase),
    paint(2, 2, 1, 54, kBase),
    text_var(2, 3, 52, kBase),
    pause(2, 55),
};
constexpr ScreenDef kNotice{3, 56, kBase, "FIND", kNoticeItems};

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
    if (field == kLast) return !ctx.shared.FIND.blank();
  }
  ctx.shared.FIND = before;
  return false;
}

void NOT_FOUND(Context& ctx, std::string_view text) {
  screen::Screen& scr = ctx.scr;
  auto opened = scr.open(kNotice);
  scr.hide_cursor();
  scr.set_text(kNoticeText, "no record mentions \"" + std::string(rtrim(text)) + "\"");
  scr.beep();
  scr.clear_alerts();
  scr.run_cycle();
}

}  // namespace pm::browse

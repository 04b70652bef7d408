#include "browse/find.h"

#include <string>

#include "base/fixed.h"
#include "screen/def.h"

namespace pm::browse {

namespace {

using namespace std::string_view_literals;
using namespace screen;

// The colours of the label prompts: bright white on brown, titles light blue, labels light
// green; the entry yellow on red while edited.
constexpr std::uint8_t kBase = 0x6F;
constexpr std::uint8_t kTitle = 0x69;
constexpr std::uint8_t kLabel = 0x6A;
constexpr std::uint8_t kEntryHighlight = 0x4E;
constexpr std::uint16_t kEntryAttr = LEFT_JUSTIFY | FROM_SCREEN | INTENSE;

constexpr auto kTop = "\xDA\xFF\xC4\x30\xBF"sv;
constexpr auto kSide = "\xB3\xFF\x00\x30\xB3"sv;
constexpr auto kBottom = "\xC0\xFF\xC4\x30\xD9"sv;

// Items of the prompt; the notice line is item kNoticeItem.
constexpr Item kFindItems[] = {
    paint(2, 4, 1, 44, kTitle),
    text(1, 1, kTop, kBase),
    repeat(4, 1, 1, 0, 1),
    text(2, 1, kSide, kBase),
    text(6, 1, kBottom, kBase),
    text(2, 4, "FIND A TEXT IN ANY FIELD OR THE NOTES PAGE", kTitle, FROM_SCREEN),
    text(4, 4, "TEXT =", kLabel, FROM_SCREEN),
    control(4, 3),
    entry(4, 11, pic_text(30), 0, kEntryAttr, kBase, kEntryHighlight, "FIND"),
    control(4, 42),
};
constexpr ScreenDef kFind{6, 50, kBase, "FIND", kFindItems};

constexpr int kFirst = 1;  // control field in front of the entry field
constexpr int kLast = 3;   // control field behind it: reaching it completes the prompt

// The notice: "no record mentions "..."" with room for the longest text (51 characters).
constexpr auto kNoticeTop = "\xDA\xFF\xC4\x36\xBF"sv;
constexpr auto kNoticeSide = "\xB3\xFF\x00\x36\xB3"sv;
constexpr auto kNoticeBottom = "\xC0\xFF\xC4\x36\xD9"sv;
constexpr int kNoticeText = 4;
constexpr Item kNoticeItems[] = {
    text(1, 1, kNoticeTop, kBase),
    text(2, 1, kNoticeSide, kBase),
    text(3, 1, kNoticeBottom, kBase),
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
    scr.clear_alerts();
    scr.alert(keys::CTRL_ENTER);
    scr.alert(keys::CTRL_ESC);
    scr.run_cycle();
    const keys::Code key = scr.last_key();
    if (key == keys::CTRL_ESC) break;
    if (key == keys::CTRL_ENTER) {
      scr.store_fields();
      scr.select_field(CURRENT);
      scr.complete_all();
      continue;
    }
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

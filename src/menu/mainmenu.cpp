#include "menu/mainmenu.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <string_view>

#include "base/fixed.h"
#include "context/live.h"
#include "menu/choices.h"
#include "screen/def.h"
#include "screen/look.h"
#include "screen/page.h"

namespace pm::menu {

namespace {

using namespace pm::screen;

constexpr std::uint8_t kFrame = colour(pc::WHITE, pc::RED);
constexpr std::uint8_t kYellow = colour(pc::YELLOW, pc::BLUE);
constexpr std::uint8_t kGreen = colour(pc::LIGHT_GREEN, pc::BLUE);
constexpr std::uint8_t kRed = colour(pc::RED, pc::BLUE);
constexpr std::uint8_t kItemHl = colour(pc::YELLOW, pc::RED);

// Box lines: 78 line characters between the ends. The side line's interior is transparent, so
// the blue screen under it stays as it is.
constexpr FrameLine kTop = frame_top(DOUBLE, 80);
constexpr FrameLine kSide = frame_side(DOUBLE, 80);
constexpr FrameLine kSeparator = frame_separator(DOUBLE, 80);
constexpr FrameLine kBottom = frame_bottom(DOUBLE, 80);

constexpr std::string_view kName = "PROMAVEN";
constexpr std::uint8_t kNameCol = (81 - kName.size()) / 2 + 1;

// The frame and the status row above the choices.
constexpr Item kHeader[] = {
    text(1, 1, kTop.view(), kFrame),       repeat({.rows = 4}),                  // rows 2-5
    text(2, 1, kSide.view(), kFrame),      repeat({.rows = 2, .row_step = 15}),  // rows 6 and 21
    text(6, 1, kSeparator.view(), kFrame), repeat({.rows = 14}),                 // rows 7-20
    text(7, 1, kSide.view(), kFrame),      repeat({.rows = 3}),                  // rows 22-24
    text(22, 1, kSide.view(), kFrame),     text(25, 1, kBottom.view(), kFrame),

    text(3, kNameCol, kName, kGreen),      display(4, 6, PIC_DATE, kYellow),
    text(4, 33, "RECORDS :", kYellow),     display(4, 43, PIC_NUMBER, kYellow),
    display(4, 68, PIC_TIME, kYellow),
};

// The help rows below the choices.
constexpr Item kFooter[] = {
    text(22, 6, "Enter one of the above", kBase),
    text(22, 29, "LETTERS", kYellow),
    text(22, 37, "to select a menu action and press", kBase),
    text(22, 71, "ENTER", kRed),
    text(22, 76, ".", kBase),
    text(24, 5, "New Products can be entered from any of the above SHOW DATABASE SCREENS.", kBase),
};

constexpr int kItemCol = 19;
constexpr int kLabelCol = 27;

// The menu items' texts, " A " for A: the items point into this.
constexpr auto kLetters = [] {
  std::array<std::array<char, 3>, kChoiceCount> out{};
  for (std::size_t i = 0; i < kChoiceCount; ++i) out[i] = {' ', kChoices[i].letter, ' '};
  return out;
}();

constexpr std::size_t kWords = [] {
  std::size_t n = 0;
  for (const Choice& c : kChoices)
    for (const Word& w : c.label) n += w.text.empty() ? 0 : 1;
  return n;
}();

constexpr std::size_t kFields = 3;  // the two control fields and the menu

constexpr auto kItems = [] {
  std::array<Item, std::size(kHeader) + kWords + std::size(kFooter) + kFields + kChoiceCount> out{};
  std::size_t n = 0;
  for (const Item& i : kHeader) out[n++] = i;
  for (const Choice& c : kChoices) {
    int col = kLabelCol;
    for (const Word& w : c.label) {
      if (w.text.empty()) continue;
      out[n++] = text(c.row, static_cast<std::uint8_t>(col), w.text, w.colour);
      col += static_cast<int>(w.text.size()) + 1;
    }
  }
  for (const Item& i : kFooter) out[n++] = i;
  // Field 1 lets Esc leave the menu, field 2 stands in front of the menu (field 3).
  out[n++] = control(4, 75);
  out[n++] = control(4, 75);
  out[n++] =
      screen::menu(4, 75, {.var = 0, .attr = MENU_WRAP | UNDER_REVERSED, .count = kChoiceCount});
  for (std::size_t i = 0; i < kChoiceCount; ++i)
    out[n++] = menu_item(kChoices[i].row, kItemCol, std::string_view(kLetters[i].data(), 3),
                         {.colour = kYellow, .hl = kItemHl});
  return out;
}();

constexpr ScreenDef kMenu{25, 80, kBase, "MAINMENU", kItems};

// The procedure writes into displays by item index.
constexpr int kDateItem = find_item(kItems, Kind::Display, 4, 6);
constexpr int kCountItem = find_item(kItems, Kind::Display, 4, 43);
constexpr int kTimeItem = find_item(kItems, Kind::Display, 4, 68);
static_assert(kDateItem >= 0 && kCountItem >= 0 && kTimeItem >= 0);

void show_clock(Context& ctx) {
  const std::time_t t = ctx.now();
  std::tm local{};
  if (!localtime_r(&t, &local)) return;  // a clock out of range leaves the old display
  ctx.scr.set_display_date(kDateItem, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  ctx.scr.set_display_time(kTimeItem, local.tm_hour, local.tm_min);
}

}  // namespace

void MAINMENU(Context& ctx) {
  run_mainmenu(ctx, [](Context& c, const Choice& choice) { choice.procedure(c); });
}

int menu_pass(Screen& scr) {
  switch (page_pass(scr)) {
    case PassEnd::Abandon:
      return LEFT;
    case PassEnd::Completing:
      // The complete-all pass chooses the highlighted item as if Enter had been pressed.
      return 0;
    default:
      break;
  }
  const keys::Code key = scr.last_key();
  switch (scr.completed_field()) {
    case 1:
      return key == keys::ESC ? LEFT : 0;
    case 2:
      // Esc went back over the menu: on to field 1, which ends the screen.
      scr.select_field(key == keys::ESC ? 1 : 3);
      return 0;
    case 3:
      return scr.menu_choice();  // 0 when the menu was left without choosing
    default:
      return 0;
  }
}

void run_mainmenu(Context& ctx, const std::function<void(Context&, const Choice&)>& call) {
  Screen& scr = ctx.scr;
  // Receives the text of the chosen item; blank at first, so the highlight starts on " A ", and
  // afterwards it brings the highlight back to the item chosen last.
  char choice[32];
  assign(choice, "");
  const Var vars[] = {var(choice)};
  auto opened = scr.open(kMenu, vars);
  scr.hide_cursor();

  for (;;) {
    // Refreshed on every pass: a browse may have added or deleted records.
    scr.set_display(kCountItem, static_cast<long>(ctx.MOK.RECORDS()));
    show_clock(ctx);

    follow_count(scr, ctx.MOK, kCountItem);
    const int n = menu_pass(scr);
    scr.clear_idle();
    if (n == LEFT) return;
    if (n < 1 || n > static_cast<int>(kChoiceCount)) continue;
    const Choice& chosen = kChoices[n - 1];
    if (!chosen.procedure) return;
    try {
      call(ctx, chosen);
    } catch (const data::ServerLost&) {
      // The server went away and did not come back while the program waited, or the user gave
      // up waiting: back to the menu, which needs nothing from the server.
    }
  }
}

}  // namespace pm::menu

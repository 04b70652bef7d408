#include "menu/mainmenu.h"

#include <ctime>
#include <string_view>

#include "base/fixed.h"
#include "browse/browse.h"
#include "labels/labels.h"
#include "screen/def.h"

namespace pm::menu {

namespace {

using namespace std::string_view_literals;
using namespace pm::screen;

constexpr std::uint8_t kFrame = 0x4F;     // bright white on red
constexpr std::uint8_t kBase = 0x1F;      // bright white on blue
constexpr std::uint8_t kYellow = 0x1E;    // yellow on blue
constexpr std::uint8_t kLightRed = 0x1C;  // light red on blue
constexpr std::uint8_t kCyan = 0x1B;      // light cyan on blue
constexpr std::uint8_t kGreen = 0x1A;     // light green on blue
constexpr std::uint8_t kRed = 0x14;       // red on blue
constexpr std::uint8_t kItemHl = 0x4E;    // yellow on red

// Box lines, run-length coded: 78 line characters between the ends. The side line's interior
// is a run of NULs, so the blue screen under it stays as it is.
constexpr auto kTop = "\xC9\xFF\xCD\x4E\xBB"sv;
constexpr auto kSide = "\xBA\xFF\x00\x4E\xBA"sv;
constexpr auto kSeparator = "\xCC\xFF\xCD\x4E\xB9"sv;
constexpr auto kBottom = "\xC8\xFF\xCD\x4E\xBC"sv;

constexpr std::string_view kName = "PROMAVEN";
constexpr std::uint8_t kNameCol = (81 - kName.size()) / 2 + 1;

constexpr Item kItems[] = {
    text(1, 1, kTop, kFrame),
    repeat(4, 1, 1, 0, 1),  // rows 2-5
    text(2, 1, kSide, kFrame),
    repeat(2, 1, 15, 0, 1),  // rows 6 and 21
    text(6, 1, kSeparator, kFrame),
    repeat(14, 1, 1, 0, 1),  // rows 7-20
    text(7, 1, kSide, kFrame),
    repeat(3, 1, 1, 0, 1),  // rows 22-24
    text(22, 1, kSide, kFrame),
    text(25, 1, kBottom, kFrame),

    text(3, kNameCol, kName, kGreen),
    display(4, 6, PIC_DATE, kYellow),
    text(4, 33, "RECORDS :", kYellow),
    display(4, 43, PIC_NUMBER, kYellow),
    display(4, 68, PIC_TIME, kYellow),

    text(9, 27, "Show", kLightRed),
    text(9, 32, "Database By", kBase),
    text(9, 44, "PRODUCT", kCyan),
    text(10, 27, "Show", kLightRed),
    text(10, 32, "Database By", kBase),
    text(10, 44, "CLASS", kCyan),
    text(11, 27, "Show", kLightRed),
    text(11, 32, "Database By", kBase),
    text(11, 44, "VENDOR", kCyan),
    text(12, 27, "Show", kLightRed),
    text(12, 32, "Database By", kBase),
    text(12, 44, "LINE", kCyan),
    text(14, 27, "Print", kLightRed),
    text(14, 33, "VENDOR", kCyan),
    text(14, 40, "Mailing Labels", kBase),
    text(15, 27, "Print", kLightRed),
    text(15, 33, "CLASS", kCyan),
    text(15, 39, "Mailing Labels", kBase),
    text(16, 27, "Print", kLightRed),
    text(16, 33, "PRODUCT", kCyan),
    text(16, 41, "Mailing Labels", kBase),
    text(18, 27, "QUIT Program, Return To DOS", kLightRed),

    text(22, 6, "Enter one of the above", kBase),
    text(22, 29, "LETTERS", kYellow),
    text(22, 37, "to select a menu action and press", kBase),
    text(22, 71, "ENTER", kRed),
    text(22, 76, ".", kBase),
    text(24, 5, "New Products can be entered from any of the above SHOW DATABASE SCREENS.", kBase),

    // Field 1 lets Esc leave the menu, field 2 stands in front of the menu (field 3).
    control(4, 75),
    control(4, 75),
    screen::menu(4, 75, 0, 0x0141, 8),
    menu_item(9, 19, " A ", kYellow, kItemHl),
    menu_item(10, 19, " B ", kYellow, kItemHl),
    menu_item(11, 19, " C ", kYellow, kItemHl),
    menu_item(12, 19, " D ", kYellow, kItemHl),
    menu_item(14, 19, " F ", kYellow, kItemHl),
    menu_item(15, 19, " G ", kYellow, kItemHl),
    menu_item(16, 19, " H ", kYellow, kItemHl),
    menu_item(18, 19, " Q ", kYellow, kItemHl),
};

constexpr ScreenDef kMenu{25, 80, kBase, "MAINMENU", kItems};

// Index of the display item at (row, col): the procedure writes into displays by item index.
constexpr int display_at(int row, int col) {
  for (std::size_t i = 0; i < std::size(kItems); ++i) {
    if (kItems[i].kind == Kind::Display && kItems[i].row == row && kItems[i].col == col) {
      return static_cast<int>(i);
    }
  }
  return -1;
}
constexpr int kDateItem = display_at(4, 6);
constexpr int kCountItem = display_at(4, 43);
constexpr int kTimeItem = display_at(4, 68);
static_assert(kDateItem >= 0 && kCountItem >= 0 && kTimeItem >= 0);

constexpr int kQuit = 8;

void show_clock(Context& ctx) {
  const std::time_t t = ctx.now();
  std::tm local{};
  if (!localtime_r(&t, &local)) return;  // a clock out of range leaves the old display
  ctx.scr.set_display_date(kDateItem, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  ctx.scr.set_display_time(kTimeItem, local.tm_hour, local.tm_min);
}

}  // namespace

const MenuProcs& menu_procs() {
  static const MenuProcs procs = {
      browse::SHO_PRODUCT, browse::SHO_CLASS, browse::SHO_VENDOR,  browse::SHO_LINE,
      labels::RPT_ALL,     labels::RPT_CLASS, labels::RPT_PRODUCT,
  };
  return procs;
}

void MAINMENU(Context& ctx) {
  run_mainmenu(ctx, menu_procs());
}

int menu_pass(Screen& scr) {
  scr.clear_alerts();
  scr.alert(keys::CTRL_ESC);
  scr.alert(keys::CTRL_ENTER);
  scr.run_cycle();

  const keys::Code key = scr.last_key();
  if (key == keys::CTRL_ESC) return LEFT;
  if (key == keys::CTRL_ENTER) {
    // The complete-all pass chooses the highlighted item as if Enter had been pressed.
    scr.store_fields();
    scr.select_field(CURRENT);
    scr.complete_all();
    return 0;
  }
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

void run_mainmenu(Context& ctx, const MenuProcs& procs) {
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

    const int n = menu_pass(scr);
    if (n == LEFT || n == kQuit) return;
    if (n >= 1 && n <= static_cast<int>(procs.size()) && procs[n - 1]) procs[n - 1](ctx);
  }
}

}  // namespace pm::menu

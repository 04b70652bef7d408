#include "menu_standin.h"

#include "labels/labels.h"
#include "screen/def.h"

namespace pm::test {

namespace {

using namespace screen;

constexpr Item kItems[] = {
    control(4, 75),
    control(4, 75),
    menu(4, 75, {.var = 0, .attr = 0x0141, .count = 3}),
    menu_item(kItemRowF, kItemCol, " F ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(kItemRowG, kItemCol, " G ", {.colour = 0x1E, .hl = 0x4E}),
    menu_item(kItemRowH, kItemCol, " H ", {.colour = 0x1E, .hl = 0x4E}),
    text(kItemRowF, 27, "Print VENDOR Mailing Labels", 0x1F),
    text(kItemRowG, 27, "Print CLASS Mailing Labels", 0x1F),
    text(kItemRowH, 27, "Print PRODUCT Mailing Labels", 0x1F),
};
constexpr ScreenDef kMenu{25, 80, 0x1F, "MAINMENU", kItems};

}  // namespace

void label_menu(Context& ctx) {
  label_menu_with(ctx, labels::RPT_ALL, labels::RPT_CLASS, labels::RPT_PRODUCT);
}

void label_menu_with(Context& ctx, Proc f, Proc g, Proc h) {
  Screen& scr = ctx.scr;
  char choice[32] = {};
  const Var vars[] = {var(choice)};
  auto opened = scr.open(kMenu, vars);
  scr.hide_cursor();
  for (;;) {
    scr.clear_alerts();
    scr.alert(keys::CTRL_ESC);
    scr.run_cycle();
    if (scr.last_key() == keys::CTRL_ESC) return;
    const int field = scr.completed_field();
    if (field == 1 && scr.last_key() == keys::ESC) return;
    if (field != 3) continue;
    const Proc procs[] = {f, g, h};
    const int item = scr.menu_choice();
    if (item >= 1 && item <= 3 && procs[item - 1]) procs[item - 1](ctx);
  }
}

}  // namespace pm::test

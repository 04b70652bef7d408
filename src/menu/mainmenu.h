// The main menu: the record count and the choices from which every function is reached.
#pragma once

#include "context/context.h"

namespace pm::menu {

// Shows the menu until the user quits it (" Q ", Esc in front of the menu, or Ctrl-Esc), then
// returns to its caller with the menu's screen closed. Choices A-D call the four browses, F-H the
// three label reports; after each call the menu shows again with a fresh record count and the
// highlight on the item chosen last. Row 4 shows the record count and the date and time of
// ctx.now(), all refreshed on every pass. Record-file failures propagate (data::FatalError).
// REQUIRES: ctx.MOK open.
void MAINMENU(Context& ctx);

// One pass of the loop of a menu screen whose fields are a control field (1), a second control
// field in front of the menu (2) and the menu (3), as the title screen and the main menu have:
// arms Ctrl-Esc and Ctrl-Enter, runs the field-entry cycle and acts on its end. Returns the
// number of the item chosen, 0 when this pass chose nothing (the next pass goes on), or LEFT
// when the user left the screen (Ctrl-Esc, or Esc reaching field 1). Ctrl-Enter starts a
// complete-all pass, so the next pass chooses the highlighted item as Enter would.
// REQUIRES: such a screen open.
inline constexpr int LEFT = -1;
int menu_pass(screen::Screen& scr);

}  // namespace pm::menu

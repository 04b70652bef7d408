// The main menu: the record count and the eight choices from which every function is reached.
#pragma once

#include <array>
#include <functional>

#include "screen/context.h"

namespace pm::menu {

// Shows the menu until the user quits it (" Q ", Esc in front of the menu, or Ctrl-Esc), then
// returns to its caller with the menu's screen closed. Choices A-D call the four browses, F-H the
// three label reports; after each call the menu shows again with a fresh record count and the
// highlight on the item chosen last. Row 4 shows the record count and the date and time of
// ctx.now(), all refreshed on every pass. Record-file failures propagate (data::FatalError).
// REQUIRES: ctx.MOK open.
void MAINMENU(Context& ctx);

// The procedures behind choices 1..7 (A, B, C, D, F, G, H), in menu order.
using MenuProcs = std::array<std::function<void(Context&)>, 7>;
const MenuProcs& menu_procs();

// MAINMENU with other procedures behind the choices: lets tests watch the calls. An empty
// function makes its choice do nothing.
void run_mainmenu(Context& ctx, const MenuProcs& procs);

}  // namespace pm::menu

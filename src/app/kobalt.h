// Start-up: the main procedure, the opening of the record file and the title screen.
#pragma once

#include <string>

#include "context/context.h"
#include "screen/stop.h"

namespace pm::app {

// Exit status after the user ended the program at the stop of a failed open.
inline constexpr int EXIT_CANNOT_OPEN = 1;

// That end, with what the store said of the failure (a server's message, for one). Its
// message is tools::open_hint's for MOK.DAT: main says it when the records are in that file.
struct CannotOpen : screen::ProgramEnd {
  std::string detail;
};

// The main procedure: a blank blue screen, the help file named, MOK opened (G_OPENFILES), then
// the title screen until the user leaves it. Returns when the program ends normally.
// Throws CannotOpen{{EXIT_CANNOT_OPEN, tools::open_hint(...)}, detail} when the file could not be
// opened and the user ended the program at the stop; record-file failures propagate
// (data::FatalError).
// REQUIRES: ctx.MOK not open yet.
void KOBALT(Context& ctx);

// Opens ctx.MOK, showing "OPENING FILE: MOK" on row 15 meanwhile. When only key data is
// missing, shows the two rebuild messages (rows 15 and 16), rebuilds every key and goes on.
// Any other failure shows the stop "Cannot Open MOK - Error: " + the error text, again after
// every Enter, until Esc throws CannotOpen (see KOBALT). Returns
// only with the file open and usable, the screen blanked in the current colour.
void G_OPENFILES(Context& ctx);

// The title window (rows 2-18, columns 16-65 after the start-up's blank screen): Enter or
// Ctrl-Enter opens the main menu, and the title shows again when it returns; Esc or Ctrl-Esc
// returns. REQUIRES: ctx.MOK open.
void TITLE(Context& ctx);

}  // namespace pm::app

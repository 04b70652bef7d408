// ncursesw, loaded at its first call (curses_library.cpp): the tools never draw, and loading it
// with the terminfo library it brings cost each of them more than its own work. curses' own
// variables are read through these.
#pragma once

// Only the functions, none of curses' function-like macros (clear(), erase(), move() ...).
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS
#endif
#include <ncurses.h>

namespace pm::platform::curses {

WINDOW* screen();    // stdscr
WINDOW* shown();     // curscr: what the terminal shows
int lines();         // LINES
int columns();       // COLS
int colours();       // COLORS
int colour_pairs();  // COLOR_PAIRS

}  // namespace pm::platform::curses

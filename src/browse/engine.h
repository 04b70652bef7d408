// The browse engine: a ten-row table of the record file in the order of one key, with a
// highlight bar, a type-ahead locator and the hand-offs to the entry and view form and the notes
// page. A View (views.h) gives the key, the locator, the columns and the screen.
//
// Cost per key press: moving the bar inside the page reads nothing; Down at the bottom row and
// Up at the top row position the key once, read two records (the edge entry again, then the new
// one) and write one table row, the rest of the table being scrolled; PgDn and PgUp position
// once and read eleven records; a locate positions once and reads eleven, or, when fewer than
// ten records follow the one found, positions up to three times and reads up to twenty-two.
// Nothing depends on the number of records beyond the key positioning itself.
#pragma once

#include "browse/views.h"
#include "context/context.h"

namespace pm::browse {

// Opens the view's screen and runs the browse on ctx.MOK until the user leaves it with Esc or
// Ctrl-Esc, or leaves the automatic add of an empty file without adding. ACTION is put back to
// its value on entry at the top of every pass, so the caller finds it again.
// REQUIRES: ctx.MOK is open.
void run_browse(Context& ctx, const View& view);

}  // namespace pm::browse

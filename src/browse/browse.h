// The four browse views of the record file: a ten-row table in the order of one key, with a
// highlight bar, a LOCATE field that jumps to a record as its key is typed, and the hand-offs
// to the entry and view form (Ins add, Enter change, Del delete) and the notes page (Ctrl-N).
//
// Each procedure takes and returns nothing; it owns its screen while it runs and returns when
// the user leaves with Esc or Ctrl-Esc (or, on an empty file, leaves the automatic add without
// adding). ACTION is the same on return as on entry. A record-file failure other than the ends
// of the file throws data::FatalError.
#pragma once

#include "context/context.h"

namespace pm::browse {

void SHO_PRODUCT(Context& ctx);  // by product: key BY_PRODUCT, locator PRODUCT
void SHO_CLASS(Context& ctx);    // by class: key BY_CLASS, locator CLASS
void SHO_VENDOR(Context& ctx);   // by vendor: key BY_VENDOR, locator VENDOR
void SHO_LINE(Context& ctx);     // by line: key BY_LINE_KEY, locator LINE

}  // namespace pm::browse

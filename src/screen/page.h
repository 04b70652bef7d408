// The key loop every page runs around the field-entry cycle: the alert keys all pages arm and
// what Ctrl-Enter does on them.
//
//   for (;;) {
//     switch (page_pass(scr, {keys::CTRL_N})) {
//       case PassEnd::Abandon: return;               // Ctrl-Esc
//       case PassEnd::Completing: continue;          // Ctrl-Enter: the pass runs next
//       case PassEnd::Alert: ... last_key() ...      // one of the page's own keys
//       case PassEnd::Field: ... completed_field(), last_key() ...
//     }
//   }
#pragma once

#include <initializer_list>

#include "platform/keys.h"
#include "screen/screen.h"

namespace pm::screen {

enum class PassEnd {
  Field,       // a field was completed going forward, or field 1 going back
  Abandon,     // Ctrl-Esc: the current field has kept what was typed into it
  Completing,  // Ctrl-Enter: every field stored, a complete-all pass starts at the next cycle
  Alert,       // one of the page's own alert keys
};

// Arms Ctrl-Esc, Ctrl-Enter and the page's own keys (after clearing the alert table) and runs
// one cycle. Ctrl-Enter stores every field and starts a complete-all pass from the current
// field, except in field `ctrl_enter_field` (when not 0), where it is a key of that field and
// the pass ends as Field, and in the control field 1, which reports it only as the key that
// opened the page (the pass ends as Field, as for Enter).
PassEnd page_pass(Screen& scr, std::initializer_list<keys::Code> own = {},
                  int ctrl_enter_field = 0);

}  // namespace pm::screen

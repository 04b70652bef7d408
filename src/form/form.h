// Record maintenance: the entry and view form and the notes page.
//
// Both talk to their caller through the record buffer of MOK, the request code ACTION
// (1 add, 2 change, 3 delete; 0 once carried out) and the status line MESSAGE.
#pragma once

#include "context/context.h"

namespace pm::form {

// The entry and view form: shows the record buffer, lets the user edit it and carries out the
// request in ACTION (1: ADD the buffer; 2: PUT it over the current record; 3: after Enter on
// the confirmation, DELETE the current record). Ctrl-N opens the notes page of the record.
// REQUIRES: ACTION 1, 2 or 3; for 2 and 3 the current record is the record in the buffer.
// Returns with
//   ACTION 0 when the request was carried out; after an add or a change the buffer and the
//     current record are the record written. Also 0 when a write failed and the user let the
//     form go on after the stop (nothing written), and when the notes page called from the
//     form has already carried the request out (see form.cpp);
//   ACTION unchanged when the user left without writing (Esc back to the first field, Esc on
//     the delete confirmation, Ctrl-Esc anywhere); the buffer then holds the edited values.
// MESSAGE keeps the form's last status text. Esc in the stop of a failed write throws
// screen::ProgramEnd.
void UPDATEKOBALT(Context& ctx);

// The notes page: shows the memo COMMENTS of the record buffer under its VENDOR and lets the
// user edit it. Completing the page carries out ACTION like the form does, writing the buffer's
// fields together with the memo, and sets ACTION to 0; with any other ACTION (0 from a browse)
// it writes nothing, and the edits stay in the buffer only. Left with Esc or Ctrl-Esc, nothing
// is written and ACTION is unchanged. Esc in the stop of a failed write throws
// screen::ProgramEnd.
void NOTES_PAGE(Context& ctx);

}  // namespace pm::form

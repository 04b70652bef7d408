// Mailing labels: the selection prompts and the three label reports.
//
// All five take no arguments and return nothing; they talk through the record buffer of MOK
// and the shared variables SELECTION, LAST_VENDOR and ACTION.
#pragma once

#include "context/context.h"

namespace pm::labels {

// The prompts: a 12 x 50 brown window next to the menu item that was chosen, asking for the one
// class (product) to print labels for. The entry field edits SELECTION directly and shows its
// current value: SELECTION is never cleared, so each prompt opens with the last text typed into
// either of them.
// On completion (Enter, Down or Ctrl-Enter in the entry field): SELECTION holds the text
// left-justified, blank-padded, in the case typed; ACTION is 0.
// Left with Esc (a second Esc after a changed text was restored): SELECTION and ACTION are as
// they were. Left with Ctrl-Esc: SELECTION holds what was typed so far; ACTION is unchanged.
// REQUIRES: a screen is open (the window is placed next to its current field).
void WHICH_CLASS(Context& ctx);
void WHICH_PRODUC(Context& ctx);

// The reports: one label per vendor among consecutive records of a key order, sent to
// ctx.printer as each record is read; RPT_ALL in ZIP order, RPT_CLASS the records whose CLASS
// equals SELECTION (by class, vendor, product), RPT_PRODUCT the records whose PRODUCT equals
// SELECTION (by product, vendor, class). Texts compare as stored: trailing blanks do not count,
// letter case does.
// The stream: CR; a page header CR; each label as 161 bytes, consecutive labels separated by
// CR CR CR; after the last label CR, then the page footer CR CR (for a run without labels:
// CR, six LF, CR). The printer is opened once and closed once per run.
// Ctrl-Esc pressed while labels print stops after the label being printed (the page footer is
// still sent); other keys pressed meanwhile are swallowed. They open no screen of their own.
// Afterwards the record that was current before the run is current again (with none current
// before, the buffer keeps the last record read).
// RPT_CLASS and RPT_PRODUCT first ask with their prompt; a prompt left with Esc or Ctrl-Esc
// prints nothing and leaves the printer untouched.
// A printer that cannot be opened, written or closed is reported in the stop ("Labels not
// printed: " and the printer's error); when the open fails nothing further is sent and the
// record buffer is untouched.
void RPT_ALL(Context& ctx);
void RPT_CLASS(Context& ctx);
void RPT_PRODUCT(Context& ctx);

}  // namespace pm::labels

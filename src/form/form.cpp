#include "form/form.h"

#include <array>
#include <cstdint>
#include <string>

#include "data/shared.h"
#include "form/pages.h"
#include "form/screens.h"
#include "screen/page.h"

namespace pm::form {
namespace {

std::array<screen::Var, data::FIELD_COUNT> record_vars(data::RECORD& r) {
  std::array<screen::Var, data::FIELD_COUNT> vars{};
  for (std::size_t i = 0; i < vars.size(); ++i)
    vars[i] = screen::var(data::field(r, static_cast<Field>(i)));
  return vars;
}

}  // namespace

// The notes page, opened from the form, carries out the form's own request when the user
// completes it there: it adds, rewrites or deletes the record and the form restores its request
// code afterwards. Left at that, one request could add the record twice, delete a deleted
// record into the stop, or be abandoned with a non-zero code so that the browse keeps showing
// a page that no longer matches the file. The page therefore tells the form that it has
// written, and the form carries on from what the file now holds:
//   - a delete is done: the form returns at once with ACTION 0;
//   - an add is done: the form goes on as a change of the record just added (the status line
//     says so), so completing it rewrites that record with any further edits;
//   - a change stays a change: completing the form rewrites the record once more.
// Whatever way the user then leaves, the file has changed, so the form returns ACTION 0. When
// the user abandons it, the buffer is read back from the record as written, so that the
// browse finds the record it is told about and the edits the user abandoned are gone.
// A write on the notes page that failed (the stop, then Enter) wrote nothing: the form simply
// keeps its mode.
void UPDATEKOBALT(Context& ctx) {
  data::Mok& mok = ctx.MOK;
  data::Shared& shared = ctx.shared;
  screen::Screen& scr = ctx.scr;

  auto vars = record_vars(mok.rec);
  auto opened = scr.open(kFormDef, vars);
  scr.hide_cursor();
  scr.show_fields();

  std::uint32_t written_by_notes = 0;  // the record the notes page has written, 0: none
  std::string stop_text;
  auto leave_unwritten = [&] {
    if (written_by_notes == 0) return;
    mok.GET(written_by_notes);
    shared.ACTION = data::ACTION_DONE;
  };

  for (;;) {
    centre_message(shared);
    if (status_due(scr)) scr.set_display(kFormStatus, shared.MESSAGE.view());
    const screen::PassEnd end = screen::page_pass(scr, {keys::CTRL_N});

    if (end == screen::PassEnd::Alert) {  // Ctrl-N
      scr.store_fields(screen::CURRENT, screen::CURRENT);
      const std::int16_t request = shared.ACTION;
      const Outcome notes = notes_page(ctx);
      shared.ACTION = request;
      if (notes == Outcome::Written) {
        if (request == data::ACTION_DELETE) {
          shared.ACTION = data::ACTION_DONE;
          return;
        }
        written_by_notes = mok.POINTER();
        if (request == data::ACTION_ADD) {
          shared.ACTION = data::ACTION_CHANGE;
          shared.MESSAGE = status_text(shared.ACTION);
        }
      }
      scr.select_field(screen::CURRENT);
      continue;
    }
    if (end == screen::PassEnd::Abandon) {
      leave_unwritten();
      return;
    }

    show_request(shared);
    if (end == screen::PassEnd::Completing) continue;

    switch (next_step(scr, shared.ACTION, kFormFields)) {
      case Step::Leave:
        leave_unwritten();
        return;
      case Step::Write:
        if (carry_out(ctx, stop_text) == Outcome::Kept) {
          // Nothing written: the form goes on from its first field, everything typed kept.
          scr.stop_pass();
          scr.select_field(kFormFields.first);
          break;
        }
        return;
      case Step::Next:
        break;
    }
  }
}

}  // namespace pm::form

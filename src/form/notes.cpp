#include <array>
#include <string>

#include "data/shared.h"
#include "form/form.h"
#include "form/pages.h"
#include "form/screens.h"
#include "screen/page.h"

namespace pm::form {

Outcome notes_page(Context& ctx) {
  data::Mok& mok = ctx.MOK;
  data::Shared& shared = ctx.shared;
  screen::Screen& scr = ctx.scr;
  std::string stop_text;  // the text of a failed write, shown in the stop

  const std::array<screen::Var, 1> vars{screen::var(std::span<char>(mok.COMMENTS))};
  // With no request (opened from a browse) nothing on the page is stored: it is for reading.
  const bool reading = status_text(shared.ACTION).empty();
  auto opened = scr.open(reading ? kNotesReadDef : kNotesDef, vars);
  scr.hide_cursor();
  scr.show_fields();

  for (;;) {
    centre_message(shared);
    if (status_due(scr)) {
      scr.set_display(kNotesStatus, shared.MESSAGE.view());
      scr.set_display(kNotesVendor, data::field_text(mok.rec, Field::VENDOR));
    }
    const screen::PassEnd end = screen::page_pass(scr);
    if (end == screen::PassEnd::Abandon) return Outcome::Left;

    // From a browse (no request) the status line keeps what the form left there last.
    show_request(shared);
    if (end == screen::PassEnd::Completing) continue;

    switch (next_step(scr, shared.ACTION, kNotesFields)) {
      case Step::Leave:
        return Outcome::Left;
      case Step::Write: {
        const Outcome done = carry_out(ctx, stop_text);
        if (done != Outcome::Kept) return done;
        scr.stop_pass();
        scr.select_field(kNotesFields.first);
        break;
      }
      case Step::Next:
        break;
    }
  }
}

void NOTES_PAGE(Context& ctx) {
  notes_page(ctx);
}

}  // namespace pm::form

#include "form/pages.h"

#include "base/fixed.h"
#include "data/shared.h"
#include "screen/stop.h"

namespace pm::form {

std::string_view status_text(std::int16_t action) {
  switch (action) {
    case data::ACTION_ADD:
      return "Record will be Added";
    case data::ACTION_CHANGE:
      return "Record can be Changed";
    case data::ACTION_DELETE:
      return "Press Enter to Delete";
    default:
      return {};
  }
}

void centre_message(data::Shared& shared) {
  std::string_view s = shared.MESSAGE.trimmed();
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  shared.MESSAGE = screen::Screen::centre(s, static_cast<int>(shared.MESSAGE.size()));
}

bool status_due(const screen::Screen& scr) {
  const int done = scr.completed_field();
  return !(done > 1 && scr.last_key() == keys::NONE && scr.next_field() > done);
}

void show_request(data::Shared& shared) {
  if (auto status = status_text(shared.ACTION); !status.empty()) shared.MESSAGE = status;
}

Step next_step(screen::Screen& scr, std::int16_t action, const PageFields& fields) {
  const int done = scr.completed_field();
  const keys::Code key = scr.last_key();
  if (done == fields.first) {
    if (key == keys::ESC) return Step::Leave;
    if (action == data::ACTION_DELETE) scr.select_field(fields.confirm);
  } else if (done == fields.write) {
    return Step::Write;
  } else if (done == fields.confirm) {
    // During a complete-all pass the confirmation completes with no key: it beeps too, so
    // Ctrl-Enter cannot delete without the Enter.
    if (key == keys::ENTER || key == keys::CTRL_ENTER)
      scr.select_field(fields.write);
    else
      scr.beep();
  }
  return Step::Next;
}

Outcome carry_out(Context& ctx, std::string& stop_text) {
  data::Mok& mok = ctx.MOK;
  std::int16_t& action = ctx.shared.ACTION;
  std::string_view doing;
  switch (action) {
    case data::ACTION_ADD:
      mok.ADD();
      doing = "Adding to MOK";
      break;
    case data::ACTION_CHANGE:
      mok.PUT();
      doing = "Changing MOK";
      break;
    case data::ACTION_DELETE:
      mok.DELETE();
      doing = "Deleting from MOK";
      break;
    default:
      // Nothing was attempted, so whatever an earlier operation left in ERROR is no failure of
      // this page.
      action = data::ACTION_DONE;
      return Outcome::Nothing;
  }
  if (is_blank(mok.ERROR())) {
    action = data::ACTION_DONE;
    return Outcome::Written;
  }
  stop_text = "Error: ";
  stop_text += mok.ERROR();
  stop_text += ' ';
  stop_text += doing;
  if (mok.server_lost()) {
    if (mok.outcome_unknown()) {
      screen::stop(ctx.scr, stop_text +
                                "\nThe server went away while saving and cannot be asked whether "
                                "the change was made. What you typed is still in the form.");
    } else if (mok.detail() == data::kHeldByOther) {
      screen::stop(ctx.scr, stop_text +
                                "\nAnother program kept the records busy for too long; the "
                                "record does not hold the change. What you typed is still in "
                                "the form.");
    } else if (mok.ERRORCODE() != data::E_INVALID_DRIVE) {
      screen::stop(ctx.scr, stop_text +
                                "\nThe server went away while saving; the record does not hold "
                                "the change. What you typed is still in the form.");
    }
    return Outcome::Kept;
  }
  // Another program's change or delete since the record was read: the stop says which.
  if (mok.refused_by_other()) {
    stop_text += '\n';
    stop_text += mok.detail();
  }
  screen::stop(ctx.scr, stop_text);
  action = data::ACTION_DONE;
  return Outcome::Failed;
}

}  // namespace pm::form

// What the entry and view form and the notes page have in common: the request code's texts,
// the status-line rule and the write step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "context/context.h"

namespace pm::form {

// How a page ended.
enum class Outcome {
  Left,     // left without completing: nothing written, ACTION unchanged
  Nothing,  // completed with no request to carry out (read only)
  Written,  // the request was carried out: ACTION is 0
  Failed,   // the write failed and the user let the page go on after the stop: ACTION is 0
  Kept,     // the server could not be reached (or the user gave up waiting): nothing is
            // written, ACTION unchanged, and the page goes on with everything typed
};

// "Record will be Added", "Record can be Changed", "Press Enter to Delete"; empty for a code
// that is no request.
std::string_view status_text(std::int16_t action);

// Centres MESSAGE within its 30 characters.
void centre_message(data::Shared& shared);

// False while a complete-all pass moves forward past the field just completed: the status line
// is then left alone, so that the pass does not rewrite it for every field it passes.
bool status_due(const screen::Screen& scr);

// Puts the status text of the request in ACTION into MESSAGE; with no request MESSAGE keeps
// what it holds.
void show_request(data::Shared& shared);

// The fields both pages are built around.
struct PageFields {
  int first;    // control field: Esc reaching it leaves the page
  int write;    // control field: reaching it carries out the request
  int confirm;  // pause field: the delete confirmation
};

enum class Step { Next, Leave, Write };

// What the field just completed (with the last key) asks for: Esc on the first field leaves;
// otherwise the first field leads a delete to the confirmation; the write field writes; Enter
// or Ctrl-Enter on the confirmation goes to the write field and any other key there beeps.
Step next_step(screen::Screen& scr, std::int16_t action, const PageFields& fields);

// The write step: ADD, PUT or DELETE by ACTION. On success ACTION := 0 (Written). On a failure
// the record file reports, `stop_text` := "Error: " + error text + " " + what was being done,
// the stop shows it (Esc there ends the program) and ACTION := 0 (Failed). With no request in
// ACTION nothing is written and nothing can have failed: ACTION := 0 (Nothing). A write the
// server could not take because it went away (data::Mok::server_lost) is Kept: no stop when
// the user gave up waiting or the write certainly did not happen; when its outcome was unknown
// and reading the record back found it not made, or could not tell, the stop says so first.
// The page then stays, with its typing, to be saved again or abandoned.
Outcome carry_out(Context& ctx, std::string& stop_text);

// The notes page, telling its caller how it ended (NOTES_PAGE is this without the outcome).
Outcome notes_page(Context& ctx);

}  // namespace pm::form

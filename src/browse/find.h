// Find anywhere from a browse: the prompt for the text (Ctrl-F) and the notice when no record
// mentions it. The browse engine does the finding (engine.h).
#pragma once

#include <string_view>

#include "context/context.h"

namespace pm::browse {

// ASK_FIND: a small window, placed like the label prompts, asking for the text, with the last
// one offered again (ctx.shared.FIND): the first character typed replaces it, a movement first
// keeps it for editing. True when the user completed it with a text that is not blank; on Esc,
// Ctrl-Esc or a blank text the last text is put back (F3 looks for it again) and the answer is
// false.
bool ASK_FIND(Context& ctx);

// NOT_FOUND: beeps and shows "no record mentions "TEXT"" as a notice on the browse's help
// panel; the next key takes it away and then does what it always does.
void NOT_FOUND(Context& ctx, std::string_view text);

}  // namespace pm::browse

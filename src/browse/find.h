// Find anywhere from a browse: the prompt for the text (Ctrl-F) and the notice when no record
// mentions it. The browse engine does the finding (engine.h).
#pragma once

#include <string_view>

#include "context/context.h"

namespace pm::browse {

// ASK_FIND: a small window, placed like the label prompts, asking for the text, with the last
// one offered again (ctx.shared.FIND). True when the user completed it with a text that is not
// blank; on Esc or Ctrl-Esc the last text is put back and the answer is false.
bool ASK_FIND(Context& ctx);

// NOT_FOUND: beeps and shows "no record mentions "TEXT"" in a one-line window until a key is
// pressed.
void NOT_FOUND(Context& ctx, std::string_view text);

}  // namespace pm::browse

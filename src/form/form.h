// Record maintenance: the entry and view form and the notes page.
#pragma once

#include "screen/context.h"

namespace pm::form {

void UPDATEKOBALT(Context& ctx);
void NOTES_PAGE(Context& ctx);

}  // namespace pm::form

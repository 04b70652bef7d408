// Start-up: the main procedure, the opening of the record file and the title screen.
#pragma once

#include "screen/context.h"

namespace pm::app {

void KOBALT(Context& ctx);
void G_OPENFILES(Context& ctx);
void TITLE(Context& ctx);

}  // namespace pm::app

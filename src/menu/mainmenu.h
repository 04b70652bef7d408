#pragma once

#include "screen/context.h"

namespace pm::menu {

void MAINMENU(Context& ctx);

}  // namespace pm::menu

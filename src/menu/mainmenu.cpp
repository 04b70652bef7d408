#include "menu/mainmenu.h"

namespace pm::menu {

// Not built yet: does nothing visible.
void MAINMENU(Context&) {}

}  // namespace pm::menu

#include "app/kobalt.h"

namespace pm::app {

// Not built yet: does nothing visible.
void KOBALT(Context&) {}
void G_OPENFILES(Context&) {}
void TITLE(Context&) {}

}  // namespace pm::app

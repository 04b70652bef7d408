#include "labels/labels.h"

namespace pm::labels {

// Not built yet: does nothing visible.
void WHICH_CLASS(Context&) {}
void WHICH_PRODUC(Context&) {}
void RPT_ALL(Context&) {}
void RPT_CLASS(Context&) {}
void RPT_PRODUCT(Context&) {}

}  // namespace pm::labels

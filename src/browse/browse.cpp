#include "browse/browse.h"

namespace pm::browse {

// Not built yet: does nothing visible.
void SHO_PRODUCT(Context&) {}
void SHO_CLASS(Context&) {}
void SHO_VENDOR(Context&) {}
void SHO_LINE(Context&) {}

}  // namespace pm::browse

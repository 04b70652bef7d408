#include "browse/browse.h"

#include "browse/engine.h"
#include "browse/views.h"

namespace pm::browse {

void SHO_PRODUCT(Context& ctx) {
  run_browse(ctx, PRODUCT_VIEW);
}
void SHO_CLASS(Context& ctx) {
  run_browse(ctx, CLASS_VIEW);
}
void SHO_VENDOR(Context& ctx) {
  run_browse(ctx, VENDOR_VIEW);
}
void SHO_LINE(Context& ctx) {
  run_browse(ctx, LINE_VIEW);
}

}  // namespace pm::browse

#include "browse/browse.h"

#include "browse/engine.h"
#include "browse/views.h"

namespace pm::browse {

namespace {
void run(Context& ctx, const View& view) {
  Browse<data::Mok>(ctx, ctx.MOK, view).run();
}
}  // namespace

void SHO_PRODUCT(Context& ctx) {
  run(ctx, PRODUCT_VIEW);
}
void SHO_CLASS(Context& ctx) {
  run(ctx, CLASS_VIEW);
}
void SHO_VENDOR(Context& ctx) {
  run(ctx, VENDOR_VIEW);
}
void SHO_LINE(Context& ctx) {
  run(ctx, LINE_VIEW);
}

}  // namespace pm::browse

// The four browse views of the record file.
#pragma once

#include "screen/context.h"

namespace pm::browse {

void SHO_PRODUCT(Context& ctx);
void SHO_CLASS(Context& ctx);
void SHO_VENDOR(Context& ctx);
void SHO_LINE(Context& ctx);

}  // namespace pm::browse

// Mailing labels: the selection prompts and the three label reports.
#pragma once

#include "screen/context.h"

namespace pm::labels {

void WHICH_CLASS(Context& ctx);
void WHICH_PRODUC(Context& ctx);
void RPT_ALL(Context& ctx);
void RPT_CLASS(Context& ctx);
void RPT_PRODUCT(Context& ctx);

}  // namespace pm::labels

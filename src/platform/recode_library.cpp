// libuchardet, loaded at its first call (base/on_demand.h): only an import of a file that is
// neither UTF-8 nor named by --encoding asks it. It is a C++ library, and with it the C++
// run-time library would be loaded at every start.
#include <uchardet/uchardet.h>

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary libuchardet{"libuchardet.so.0"};
}  // namespace

// clang-format off
PM_ON_DEMAND(libuchardet, uchardet_t, uchardet_new, (void), ())
PM_ON_DEMAND(libuchardet, void, uchardet_delete, (uchardet_t ud), (ud))
PM_ON_DEMAND(libuchardet, int, uchardet_handle_data, (uchardet_t ud, const char * data, size_t len), (ud, data, len))
PM_ON_DEMAND(libuchardet, void, uchardet_data_end, (uchardet_t ud), (ud))
PM_ON_DEMAND(libuchardet, const char *, uchardet_get_charset, (uchardet_t ud), (ud))
// clang-format on

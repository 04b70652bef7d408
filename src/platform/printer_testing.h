// Spooler printers that run a program of the test's choosing in place of lp, for the printer's
// own tests. Each job is run as raw_printer's and document_printer's spooler jobs are
// (printer.h), without asking the spooler about a queue first.
#pragma once

#include <memory>
#include <string>

#include "platform/printer.h"

namespace pm::platform {

// Jobs through `lp_program -o raw`.
std::unique_ptr<Printer> spooler_printer(std::string lp_program = "lp",
                                         int timeout_ms = kTimeoutMs);
// Jobs through `lp_program -o media=MEDIA`, at actual size.
std::unique_ptr<Printer> pdf_spooler_printer(const std::string& media,
                                             std::string lp_program = "lp",
                                             int timeout_ms = kTimeoutMs);

}  // namespace pm::platform

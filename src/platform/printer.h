// Printer destinations for the label reports.
//
// The destination is chosen outside the procedures: the --printer DEST option, else the
// environment variable PROMAVEN_PRINTER; DEST is a file or device path (a regular file is
// created or appended to). With neither, labels go to the print spooler as one raw job per run
// (`lp -o raw`, started without a shell, its output kept off the screen) when one is installed,
// and otherwise to LABELS.PRN in the current directory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace pm::platform {

// A printer writing to a file or device path.
std::unique_ptr<Printer> file_printer(std::string path);
// A printer spooling each job through `lp -o raw` (the program path may be overridden, for
// tests).
std::unique_ptr<Printer> spooler_printer(std::string lp_program = "lp");
// The destination chosen as described above; `option` is the --printer value when given.
std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option);
// A short description of where labels go, for --help and messages.
std::string describe_destination(const std::optional<std::string>& option);

}  // namespace pm::platform

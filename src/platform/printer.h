// Printer destinations for the label reports.
//
// The destination is chosen outside the procedures: the --printer DEST option, else the
// environment variable PROMAVEN_PRINTER; DEST is a file or device path (a regular file is
// created or appended to). With neither, labels go to the print spooler as one raw job per run
// (`lp -o raw`, started without a shell, its output kept off the screen) when one is installed,
// and otherwise to LABELS.PRN in the current directory.
//
// Every Printer::error() text here is one printable line of code page 437 text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace pm::platform {

// A printer writing to a file or device path, opened for appending (created when missing) at
// each open(). A path that cannot be opened at once (a directory, a missing folder, a pipe no
// one reads) fails open(); close() fails when any write of the job failed.
std::unique_ptr<Printer> file_printer(std::string path);
// A printer spooling each job through `lp -o raw` (the program path may be overridden, for
// tests). open() starts lp in a session of its own, its output caught in a pipe; close() ends
// its input and judges the job by lp's exit status, error() then giving lp's own message. A
// spooler that stops taking the labels, or has not finished `timeout_ms` after the last of
// them, is ended and the job reported as failed; abandoning an open job (destroying the
// printer without close()) ends lp before it can print anything.
std::unique_ptr<Printer> spooler_printer(std::string lp_program = "lp", int timeout_ms = 60000);
// The destination chosen as described above; `option` is the --printer value when given.
std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option);

// For documents (label sheets as PDF): a file or device path whose content each job replaces,
// and the spooler with `lp -o media=MEDIA` (no raw option: the spooler converts the PDF for
// whatever printer it drives). choose_pdf_printer picks as choose_printer does, the default
// file being LABELS.PDF.
std::unique_ptr<Printer> document_file_printer(std::string path);
std::unique_ptr<Printer> pdf_spooler_printer(const std::string& media,
                                             std::string lp_program = "lp",
                                             int timeout_ms = 60000);
std::unique_ptr<Printer> choose_pdf_printer(const std::optional<std::string>& option,
                                            const std::string& media);
// A short description of where labels go, for --help and messages; it names the option or
// the environment variable that chose the destination.
std::string describe_destination(const std::optional<std::string>& option);

}  // namespace pm::platform

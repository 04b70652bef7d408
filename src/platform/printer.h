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
#include <vector>

#include "platform/platform.h"

namespace pm::platform {

// How long a destination may take nothing before the job fails (a FIFO or device whose reader
// stopped, a spooler that hangs).
inline constexpr int kTimeoutMs = 60000;

// A printer writing to a file or device path, opened for appending (created when missing) at
// each open(). A path that cannot be opened at once (a directory, a missing folder, a pipe no
// one reads) fails open(), as does a path naming one of `keep_off` (the open record file) or
// its journal; close() fails when any write of the job failed. The path may be a link (a
// device link is normal). Writes never block: a destination that takes nothing for
// `timeout_ms` fails the job, and the interrupt test abandons it.
std::unique_ptr<Printer> file_printer(std::string path, std::vector<std::string> keep_off = {},
                                      int timeout_ms = kTimeoutMs);
// A printer spooling each job through `lp -o raw` (the program path may be overridden, for
// tests). open() starts lp in a session of its own, its output caught in a pipe; close() ends
// its input and judges the job by lp's exit status, error() then giving lp's own message. A
// spooler that stops taking the labels, or has not finished `timeout_ms` after the last of
// them, is ended and the job reported as failed; abandoning an open job (destroying the
// printer without close()) ends lp before it can print anything.
// While lp is written to or waited for, the interrupt test abandons the job.
std::unique_ptr<Printer> spooler_printer(std::string lp_program = "lp",
                                         int timeout_ms = kTimeoutMs);
// The destination chosen as described above; `option` is the --printer value when given. The
// default LABELS.PRN is never followed through a symbolic link. `keep_off`: see file_printer.
std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option,
                                        std::vector<std::string> keep_off = {});

// For documents (label sheets as PDF): a file or device path whose content each job replaces,
// and the spooler with `lp -o media=MEDIA` (no raw option: the spooler converts the PDF for
// whatever printer it drives). choose_pdf_printer picks as choose_printer does, the default
// file being LABELS.PDF. `keep_off`: see file_printer.
std::unique_ptr<Printer> document_file_printer(std::string path,
                                               std::vector<std::string> keep_off = {});
std::unique_ptr<Printer> pdf_spooler_printer(const std::string& media,
                                             std::string lp_program = "lp",
                                             int timeout_ms = kTimeoutMs);
std::unique_ptr<Printer> choose_pdf_printer(const std::optional<std::string>& option,
                                            const std::string& media,
                                            std::vector<std::string> keep_off = {});
// A short description of where labels go, for --help and messages; it names the option or
// the environment variable that chose the destination.
std::string describe_destination(const std::optional<std::string>& option);

}  // namespace pm::platform

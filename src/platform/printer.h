// Printer destinations for the label reports.
//
// The destination is chosen outside the procedures: the --printer DEST option, else the
// environment variable PROMAVEN_PRINTER. DEST without a slash names a print queue when the
// spooler knows a queue of that name; anything else (./NAME included) is a file or device path
// (a regular file is created or appended to). With neither, labels go to the spooler's default
// queue when a spooler is installed, and otherwise to LABELS.PRN in the current directory.
// Every spooler job is one `lp` run (started without a shell, in the C locale, its output kept
// off the screen) with a title; the spooler is asked with lpstat and lpoptions.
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
// `timeout_ms` fails the job, and the interrupt test interrupts the write (Printer::interrupted).
std::unique_ptr<Printer> file_printer(std::string path, std::vector<std::string> keep_off = {},
                                      int timeout_ms = kTimeoutMs);

// A print queue as the spooler describes it.
struct Queue {
  std::string name;
  // Takes the raw stream as it is: a queue without a driver (lpoptions says its make and model
  // is "Local Raw Printer").
  bool raw = false;
  // The page size it prints on unless told ("Letter", "A4"); empty when it does not say.
  std::string media;
};

// Where labels go, found before any run.
struct Destination {
  std::string path;            // a file or device; empty for a queue
  std::optional<Queue> queue;  // the queue, when one was found
  bool spooler = false;        // the spooler's queue (named or its default), not a file
  std::string chosen_by;       // "--printer" or "PROMAVEN_PRINTER"; empty: nobody chose
  std::string problem;         // why no queue was found (the scheduler is not running, ...)
};

// The destination as described at the top.
Destination find_destination(const std::optional<std::string>& option);

// The printers for a destination: the raw stream (`lp -o raw` for a queue) or a document
// (`lp -o media=MEDIA -o print-scaling=none -o fit-to-page=false`: actual size). A queue's job
// checks the queue first (the scheduler running, the queue there, enabled and accepting jobs,
// each with its own message) and is titled by set_title; job() is the spooler's job id.
//
// A spooler job is one lp run: open() starts lp in a session of its own, its output caught in
// a pipe; close() ends its input and judges the job by lp's exit status, error() then giving
// lp's own message. A spooler that stops taking the labels, or has not finished `timeout_ms`
// after the last of them, is ended and the job reported as failed. A job left half-way (a
// failed or interrupted write followed by close(), or the printer destroyed without close())
// ends lp while its input is still open, so that it never hands the spooler part of a job.
// While lp is written to, the interrupt test interrupts the write; once lp has the whole job
// it is only waited for.
std::unique_ptr<Printer> raw_printer(const Destination& d, std::vector<std::string> keep_off,
                                     int timeout_ms = kTimeoutMs);
std::unique_ptr<Printer> document_printer(const Destination& d, const std::string& media,
                                          std::vector<std::string> keep_off,
                                          int timeout_ms = kTimeoutMs);

// The destination chosen as described above; `option` is the --printer value when given. The
// default LABELS.PRN is never followed through a symbolic link. `keep_off`: see file_printer.
std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option,
                                        std::vector<std::string> keep_off = {});

// For documents (label sheets as PDF, pictures): a file path whose content each job replaces (a
// FIFO, device or terminal is written in place as file_printer does, with the same timeout),
// and the spooler with `lp -o media=MEDIA` (no raw option: the spooler converts the PDF for
// whatever printer it drives). choose_pdf_printer picks as choose_printer does, the default
// file being LABELS.PDF. `keep_off`: see file_printer.
std::unique_ptr<Printer> document_file_printer(std::string path, std::vector<std::string> keep_off,
                                               int timeout_ms = kTimeoutMs);
std::unique_ptr<Printer> choose_pdf_printer(const std::optional<std::string>& option,
                                            const std::string& media,
                                            std::vector<std::string> keep_off = {});
// A short description of where labels go, for --help and messages; it names the option or
// the environment variable that chose the destination.
std::string describe_destination(const std::optional<std::string>& option);

}  // namespace pm::platform

// `promaven labels` (the label reports from the command line: its row is in the command
// table) and the sheet the program prints its labels on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "labels/labels.h"
#include "platform/platform.h"
#include "tools/tools.h"

namespace pm::tools {

// The sheet chosen by --labels SHEET, else by PROMAVEN_LABELS, with --start-at; nullopt for
// the raw stream. False, with the reason in *error, when the choice cannot be used.
bool choose_sheet(const Options& options, std::optional<labels::SheetChoice>* sheet,
                  std::string* error);

// The printer for `dest` (a --printer value; none: PROMAVEN_PRINTER or the spooler's default),
// or for the file options.output names (-o: never a queue). Without a sheet (and without --raw) a
// spooler queue with a driver gets one: 5160 on Letter, L7160 on A4, by the queue's default paper,
// marked as chosen for the queue. False, with the reason in *error, when the options cannot be
// used.
bool choose_printer(const Options& options, const std::optional<std::string>& dest,
                    std::optional<labels::SheetChoice>* sheet,
                    std::unique_ptr<platform::Printer>* printer, std::string* error);

// Whether choose_printer, for these options and sheet, would only look for the spooler's
// default queue (no destination named by option or environment) and can refuse nothing: the
// program then leaves the choice to its first label run, sparing the start the spooler's
// answers. A named destination, or an offset that a queue's sheet would take, is chosen at once.
bool chosen_at_first_run(const Options& options, const std::optional<labels::SheetChoice>& sheet);

}  // namespace pm::tools

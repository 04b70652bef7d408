// `promaven labels`: the label reports from the command line, and the sheet the program prints
// its labels on.
#pragma once

#include <optional>
#include <string>

#include "labels/labels.h"
#include "tools/tools.h"

namespace pm::tools {

// The sheet chosen by --labels SHEET, else by PROMAVEN_LABELS, with --start-at; nullopt for
// the raw stream. False (after a message on stderr) when the choice cannot be used.
bool choose_sheet(const Options& options, std::optional<labels::SheetChoice>* sheet);

// `promaven labels all|class VALUE|product VALUE`: returns the exit status (0 printed, 1 the
// run failed, 2 a usage error).
int run_labels_command(const Options& options);

}  // namespace pm::tools

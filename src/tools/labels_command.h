// `promaven labels` (the label reports from the command line: its row is in the command
// table) and the sheet the program prints its labels on.
#pragma once

#include <optional>
#include <string>

#include "labels/labels.h"
#include "tools/tools.h"

namespace pm::tools {

// The sheet chosen by --labels SHEET, else by PROMAVEN_LABELS, with --start-at; nullopt for
// the raw stream. False, with the reason in *error, when the choice cannot be used.
bool choose_sheet(const Options& options, std::optional<labels::SheetChoice>* sheet,
                  std::string* error);

}  // namespace pm::tools

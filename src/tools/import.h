// `promaven import`: the records of a CSV file or a workbook (as spreadsheet programs save
// them) added to the record file, stored as the entry form stores typed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/mok.h"

namespace pm::tools {

struct ImportOptions {
  std::string path;      // "-": standard input; a CSV file or a workbook (.xlsx, .ods)
  std::string encoding;  // --encoding; empty: UTF-8, or UTF-16 told by its byte-order mark
  char separator = 0;    // --delimiter; 0: told by the header line
  std::vector<std::pair<std::string, std::string>> map;  // --map: header -> field ("-": ignore)
  bool skip_unknown = false;     // columns nobody knows are ignored, not refused
  bool replace = false;          // characters without a code page 437 form become '?'
  bool strict = false;           // a value longer than its field is an error, not a warning
  bool skip_duplicates = false;  // records equal to one already there are left out
  std::string rejects;           // --rejects FILE: the good rows imported, the others written
                                 // there; empty: all or nothing
  std::string sheet;             // --sheet NAME, of a workbook; empty: the first
  bool raw_values = false;       // --raw-values: a leading ' is part of the value
};

// The last column of a rejects file: why each row was refused. Import passes over a column of
// that name, so that the file, fixed, imports as it is.
inline constexpr std::string_view kRejectsColumn = "Why refused";

// Parses the words after `import`; nullopt, with the reason in *error, on a usage error.
std::optional<ImportOptions> parse_import(const std::vector<std::string>& args, std::string* error);

// Runs the import into the records at `records`; returns the exit status (0 imported, 1
// nothing imported).
int import_records(const ImportOptions& options, const data::Location& records);

}  // namespace pm::tools

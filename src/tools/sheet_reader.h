// Reading the rows of a workbook: the first sheet (or one named) of an Office Open XML file
// (.xlsx) or an OpenDocument spreadsheet (.ods), told apart by their contents, not their names.
// The sheet is streamed: memory stays bounded whatever its size, and the parts of the file are
// capped in what they may unpack to, so a hostile file cannot fill memory or disk. No external
// entity, DTD or network access is ever made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::tools {

enum class FileKind { text, xlsx, ods, other_zip };

// What a file holds, from its first bytes and, for a ZIP file, its entries.
FileKind file_kind(const std::string& path, std::string_view head);

struct Cell {
  std::string text;     // UTF-8, as the sheet shows the value (numbers in full, dates as text)
  bool number = false;  // a number cell: its leading zeros, if it had any, are lost
};
using SheetRow = std::vector<Cell>;

// What the parts of a workbook may unpack to. The sheet is streamed, and a few GiB of it only
// take time; the tables held in memory (the shared strings, the styles, the list of sheets)
// may take `table` bytes, the strings counted as they are held.
struct SheetLimits {
  std::uint64_t sheet = std::uint64_t{4} << 30;
  std::uint64_t table = std::uint64_t{256} << 20;
};

class SheetReader {
 public:
  virtual ~SheetReader() = default;
  // Opens the workbook at `path` (kind xlsx or ods) on the sheet named `sheet`, or the first
  // one when it is empty. Null, with the reason in *error, when it cannot be read.
  static std::unique_ptr<SheetReader> open(const std::string& path, FileKind kind,
                                           const std::string& sheet, std::string* error,
                                           const SheetLimits& limits = {});

  // The next row that holds a value (empty rows are passed over), cells from column A on,
  // trailing empty cells cut. False at the end and on an error (error() tells).
  virtual bool next(SheetRow* row) = 0;
  // The row last read, as the sheet numbers it (1 for the first).
  std::size_t row() const { return row_; }
  const std::optional<std::string>& error() const { return error_; }
  // The sheet being read.
  const std::string& sheet() const { return sheet_; }

 protected:
  std::size_t row_ = 0;
  std::optional<std::string> error_;
  std::string sheet_;
};

// A number cell's value as text: integers in full ("2110", "6145550111"), other numbers with up
// to 15 significant digits, never in exponent form below 1e15.
std::string number_text(std::string_view value);

// Excel's serial date (days since 1899-12-30, the 1900 leap-year slip included) as text: "M/D/YYYY"
// when `us` (the built-in short date), "YYYY-MM-DD" otherwise; a time of day is dropped.
std::string serial_date(double serial, bool us);

}  // namespace pm::tools

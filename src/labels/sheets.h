// Label sheets: the facts of a sheet of labels for a page printer (page size, grid, label size,
// margins, pitch), kept as data, and the user's own sheet read from a small text file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pm::labels {

// Lengths in PostScript points (1/72 inch). The first label's top-left corner is at (left,
// top); label (row r, column c), both from 0, at (left + c * pitch_x, top + r * pitch_y).
struct Sheet {
  std::string name;         // as the user names it: "5160", "L7160", or the file's name
  std::string description;  // "Avery 5160 address labels, 30 per US Letter sheet"
  double page_width = 0, page_height = 0;
  int columns = 0, rows = 0;
  double label_width = 0, label_height = 0;
  double top = 0, left = 0;
  double pitch_x = 0, pitch_y = 0;
  std::string media;  // the print spooler's name for the page: "Letter", "A4", "Custom.WxHin"
  // Moves every label (right and down; negative: left and up), to make up for a printer's feed.
  double offset_x = 0, offset_y = 0;

  int per_page() const { return columns * rows; }
};

// The sheets built in, in the order --help lists them.
std::span<const Sheet> builtin_sheets();

// The sheet called `name`: a built-in sheet by its name (letter case ignored, "Avery", "avery-"
// and "avery " in front allowed), or else the sheet file at that path: a regular file of at
// most kMaxSheetFile bytes, read no further than that. nullopt with `error` set when neither
// works.
inline constexpr std::size_t kMaxSheetFile = 64 * 1024;
std::optional<Sheet> find_sheet(std::string_view name, std::string* error);

// A sheet file: one setting per line, "name value"; '#' starts a comment, blank lines are
// ignored. Lengths carry their unit: in, mm or pt ("2.625in", "63.5mm").
//   page        WIDTH HEIGHT     or one of: letter, a4
//   grid        COLUMNS ROWS
//   label       WIDTH HEIGHT
//   margins     TOP LEFT         (to the first label's corner)
//   pitch       ACROSS DOWN      (corner to corner; default: the label's size)
//   offset      RIGHT DOWN       (moves every label; may be negative, "-1mm"; default 0 0)
//   description TEXT             (optional)
// Every label must lie on the page. `name` names the sheet in messages; no message quotes the
// text (a file that is no sheet file may hold anything).
std::optional<Sheet> parse_sheet(std::string_view text, const std::string& name,
                                 std::string* error);

// "X,Y" in millimetres ("1.5,-0.5"), as --offset and PROMAVEN_OFFSET give it: the offset in
// points; nullopt when the text is not two numbers within 20 mm.
std::optional<std::pair<double, double>> parse_offset(std::string_view text);

}  // namespace pm::labels

// Drawing labels onto sheets with cairo and pango: a PDF document streamed out as it is made,
// or a picture of the first sheet. Private to the labels layer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "labels/sheets.h"
#include "platform/platform.h"

namespace pm::labels {

// The five lines of a label, UTF-8, trailing blanks gone.
using LabelLines = std::array<std::string, 5>;

class SheetRender {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  // A PDF whose bytes go to `sink` as cairo hands them over; the first label lands in cell
  // `start_at` (1-based, across then down) of the first sheet.
  static std::unique_ptr<SheetRender> pdf(const Sheet& sheet, int start_at, Sink sink);
  // A PDF for calibration: every cell outlined, with a cross at its centre.
  static std::unique_ptr<SheetRender> test_sheet(const Sheet& sheet, Sink sink);
  // A picture of the first sheet, `pixels_per_inch` across, with the cells outlined.
  static std::unique_ptr<SheetRender> picture(const Sheet& sheet, int start_at,
                                              double pixels_per_inch);
  virtual ~SheetRender() = default;

  // Draws the next label; a PDF turns to a new page when a sheet is full.
  virtual void add(const LabelLines& lines) = 0;
  // Whether the first sheet has no cell left (a picture shows no more).
  virtual bool first_sheet_full() const = 0;
  // Lines that did not fit their cell even at the smallest type and were cut with an ellipsis.
  virtual int cut_lines() const = 0;
  // Ends the document (PDF: the last bytes go to the sink). False with `error` on failure.
  virtual bool finish(std::string* error) = 0;
  // Picture only: writes the PNG as one job of `out` (after finish).
  virtual bool write_png(platform::Printer& out, std::string* error) = 0;
};

}  // namespace pm::labels

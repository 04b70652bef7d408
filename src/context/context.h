// What every procedure works with: the record file with its buffer, the shared variables, the
// screen layer, the printer, the clocks and the label sheet.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "data/mok.h"
#include "data/shared.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace pm {

namespace labels {
struct SheetChoice;  // labels/labels.h
}

struct Context {
  data::Mok& MOK;
  data::Shared& shared;
  screen::Screen& scr;
  platform::Printer& printer;
  // The wall clock: the date and time the main menu shows.
  std::function<std::time_t()> now = platform::wall_clock;
  // The steady clock in milliseconds: how long a label run has taken.
  std::function<std::int64_t()> steady_ms = platform::now_ms;
  // The label sheet the label reports print on; null: the raw stream. Owned by the caller.
  const labels::SheetChoice* sheet = nullptr;
  // Called before each label run, for a caller that chooses the printer and sheet then (at the
  // first run) rather than before the program starts. Empty: both are chosen already.
  std::function<void()> before_labels = {};
};

}  // namespace pm

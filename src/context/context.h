// What every procedure works with: the record file with its buffer, the shared variables, the
// screen layer, the printer and the clock.
#pragma once

#include <ctime>
#include <functional>

#include "data/mok.h"
#include "data/shared.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace pm {

struct Context {
  data::Mok& MOK;
  data::Shared& shared;
  screen::Screen& scr;
  platform::Printer& printer;
  std::function<std::time_t()> now = platform::wall_clock;
};

}  // namespace pm

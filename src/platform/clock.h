// The program's clocks: a steady one for waits and timeouts, the wall clock for what is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace pm::platform {

// Milliseconds of the steady clock (never set back): key timeouts, printer and probe waits.
inline std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The wall clock in seconds since the epoch: the date and time on the main menu.
inline std::time_t wall_clock() {
  return std::time(nullptr);
}

}  // namespace pm::platform

// The program-wide shared variables. They live from start to end and start as 0 or blank.
#pragma once

#include <cstdint>

#include "base/fixed.h"

namespace pm::data {

// The request a browse hands to the form and the notes page.
inline constexpr std::int16_t ACTION_DONE = 0;
inline constexpr std::int16_t ACTION_ADD = 1;
inline constexpr std::int16_t ACTION_CHANGE = 2;
inline constexpr std::int16_t ACTION_DELETE = 3;

struct Shared {
  std::int16_t ACTION = 0;
  Text<30> MESSAGE;      // status line of the form and the notes page
  Text<30> LAST_VENDOR;  // VENDOR of the last mailing label printed
  static constexpr std::size_t SELECTION_WIDTH = 30;
  Text<SELECTION_WIDTH> SELECTION;  // class or product typed in a label selection prompt
  Text<30> FIND;  // the text of the last find in a browse, offered again by the next
};

}  // namespace pm::data

// The stop: a message box that waits for Esc (end the program) or Enter (go on).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/look.h"

namespace pm::screen {

class Screen;

// Thrown to end the program from wherever it is (Esc in the stop); main catches it, closes the
// record file, restores the terminal, writes `message` (when not empty) to stderr and exits
// with `status`.
struct ProgramEnd {
  int status = 0;
  std::string message;  // lines for the user once the screen is gone, each ended by '\n'
};

// Shows `message` in a box (colour: the PC attribute given) and waits. Enter returns and puts
// the screen back as it was; Esc throws ProgramEnd{0}. Other keys beep.
void stop(Screen& scr, std::string_view message,
          std::uint8_t colour = screen::colour(pc::WHITE, pc::RED));

}  // namespace pm::screen

// Other programs' changes while a screen waits for a key, on a record file shared with them.
#pragma once

#include "data/mok.h"
#include "screen/screen.h"

namespace pm {

// While the screen open now waits for a key, its display item `item` follows the number of
// records as other programs change them; until the screen closes or the caller's
// Screen::clear_idle. With `wake` (keys::NEWS), each such change also ends the wait with that
// code, for a screen that shows records to read them again. Nothing at all for a file no other
// program uses.
inline void follow_count(screen::Screen& scr, data::Mok& mok, int item,
                         keys::Code wake = keys::NONE) {
  if (!mok.shared()) return;
  scr.set_idle(mok.change_socket(), [&scr, &mok, item, wake] {
    if (!mok.changed_elsewhere()) return false;
    scr.set_display(item, static_cast<long>(mok.RECORDS()));
    if (wake != keys::NONE) scr.hand_key(wake);
    return true;
  });
}

}  // namespace pm

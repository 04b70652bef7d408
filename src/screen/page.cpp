#include "screen/page.h"

namespace pm::screen {

PassEnd page_pass(Screen& scr, std::initializer_list<keys::Code> own, int ctrl_enter_field) {
  scr.clear_alerts();
  scr.alert(keys::CTRL_ESC);
  scr.alert(keys::CTRL_ENTER);
  for (keys::Code k : own) scr.alert(k);
  scr.run_cycle();
  const keys::Code key = scr.last_key();
  if (key == keys::CTRL_ESC) return PassEnd::Abandon;
  if (key == keys::CTRL_ENTER) {
    if (ctrl_enter_field != 0 && scr.completed_field() == ctrl_enter_field) return PassEnd::Field;
    // Field 1 is a control field: it completes without a key and reports the key of the last
    // cycle before the page opened. A Ctrl-Enter there opened this page (Ctrl-Enter on a
    // browse's bar opens the form as Enter does), and is no request to complete it at once.
    if (scr.completed_field() == 1) return PassEnd::Field;
    scr.store_fields();
    scr.select_field(CURRENT);
    scr.complete_all();
    return PassEnd::Completing;
  }
  for (keys::Code k : own)
    if (key == k) return PassEnd::Alert;
  return PassEnd::Field;
}

}  // namespace pm::screen

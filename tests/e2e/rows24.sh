#!/usr/bin/env bash
# The program in an 80x24 window, as terminals open by default, with TERM=xterm-256color and
# TERM=screen, on the demo data: every full screen shows rows 1-24 (row 25, a frame line, left
# out); a help window that would end on row 25 ends on row 24; Ctrl-Enter (tmux's own with
# extended keys, and Ctrl-J) on the bar of the product and the vendor view opens the change
# form; the notes page opened from the browse takes no typing; and a window made too small
# says how to leave, and Ctrl-C leaves it, the terminal restored. The file is checked at the
# end: nothing changed.
#   rows24.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
E2E_ROWS=24

for term in xterm-256color screen; do
  E2E_TERM=$term
  e2e_demo >/dev/null
  cp "$(dirname "$0")/../../data/MOK.HLP" "$E2E_DIR/"
  before=$(e2e_export)
  e2e_start
  e2e_tmux set-option -s extended-keys on
  [ "$(e2e_screen | wc -l)" = 24 ] || e2e_fail "the window is not 24 rows high"

  # ---- 1. rows 1-24 of the full screens ----
  e2e_menu
  e2e_expect_row 1 1 "╔══════════"
  e2e_expect_row 24 1 "║   New Products can be entered from any of the above SHOW DATABASE SCREENS.   ║"
  e2e_keys a Enter
  e2e_wait "PROMAVEN DATABASE BY PRODUCT"
  e2e_wait_bar " APRONS "
  e2e_expect_row 24 1 "│      This will fill in all fields but the PRODUCT field from this view.      │"
  # The bar on the table's second row: the view's help (16 lines and its frame) stands below it,
  # down to row 25 of the screen; here it ends on row 24, its last line in view.
  e2e_keys Down F1
  e2e_wait "Help: SHO_PROD"
  e2e_wait_row 24 "Press any key" 34
  e2e_keys Up
  e2e_wait_gone "Help: SHO_PROD"
  e2e_pass "$term: 80x24 shows rows 1-24, the help window one row higher"

  # ---- 3. Ctrl-Enter on the bar opens the change form, as Enter does ----
  for key in C-Enter C-j; do
    e2e_keys "$key"
    e2e_wait_row 3 "Record can be Changed" 31
    e2e_expect_row 24 1 "│       then the ENTER key, then the ESCAPE key, and then the INSERT key.      │"
    e2e_keys 'C-]'
    e2e_wait "PROMAVEN DATABASE BY PRODUCT"
  done
  e2e_esc
  e2e_wait "RECORDS :"
  e2e_keys c Enter
  e2e_wait "PROMAVEN DATABASE BY VENDOR"
  e2e_keys C-j
  e2e_wait_row 3 "Record can be Changed" 31
  e2e_keys 'C-]'
  e2e_wait "PROMAVEN DATABASE BY VENDOR"
  e2e_pass "$term: Ctrl-Enter and Ctrl-J on the bar open the change form"

  # ---- 5. the notes page from a browse is for reading ----
  e2e_keys C-n
  e2e_wait "PROMAVEN DATABASE NOTES FOR VENDORS"
  notes=$(e2e_row 5 3 76)
  e2e_keys -l "typed"
  e2e_keys BSpace DC
  sleep 0.3
  [ "$(e2e_row 5 3 76)" = "$notes" ] || e2e_fail "$term: the notes page took typing"
  e2e_keys Down PageDown C-PageUp
  e2e_esc  # nothing changed: Esc leaves at once
  e2e_wait "PROMAVEN DATABASE BY VENDOR"
  e2e_pass "$term: the notes page from a browse takes no typing"

  # ---- 2. never trapped: too small, then Ctrl-C ----
  e2e_tmux resize-window -t e2e -x 80 -y 23
  e2e_wait "needs 80×24, has 80×23"
  e2e_wait "press Ctrl-C to end the program"
  e2e_keys Escape q
  sleep 0.3
  e2e_keys C-c
  # Ended while still too small: a resize that reached the program before the key would make
  # Ctrl-C an ordinary key of the browse again.
  e2e_wait "$E2E_PROMPT"
  e2e_tmux resize-window -t e2e -x 80 -y 24
  e2e_wait_exit 130
  e2e_wait "promaven: ended with Ctrl-C"
  [ "$(e2e_export)" = "$before" ] || e2e_fail "$term: the file changed"
  e2e_pass "$term: too small says how to leave; Ctrl-C leaves, the file unchanged"
done

#!/usr/bin/env bash
# The program in three kinds of terminal: TERM=xterm-256color, TERM=screen and TERM=linux, on
# the demo data. In each, Ctrl-Enter saves a change in the form and Ctrl-Esc abandons one: as
# the terminal sends them with the keyboard protocol the program turns on (tmux's own C-Enter
# and C-Escape with extended keys on; the raw CSI 27;5;13~ and CSI 27;5;27~ bytes), and in
# every terminal through their alternates Ctrl-J and Ctrl-]; Alt-PgDn and Alt-PgUp go to the
# last and first page; the window shrunk below 80x24 says so, and grown back shows the browse
# as it was. The file is checked after each run.
#   terminals.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"

CSI_CTRL_ENTER="1b 5b 32 37 3b 35 3b 31 33 7e"  # ESC [ 2 7 ; 5 ; 1 3 ~
CSI_CTRL_ESC="1b 5b 32 37 3b 35 3b 32 37 7e"    # ESC [ 2 7 ; 5 ; 2 7 ~

# edit LETTER KEY...: opens the highlighted record, types LETTER over the first one of PRODUCT
# and ends the form with KEY... (tmux key names, or -H and hex bytes).
edit() {
  local letter=$1
  shift
  e2e_keys Enter
  e2e_wait_row 3 "Record can be Changed" 31
  e2e_keys Home
  e2e_keys -l "$letter"
  e2e_wait_row 5 "PRODUCT  :${letter}PRONS " 3
  e2e_keys "$@"
  e2e_wait "PROMAVEN DATABASE BY PRODUCT"
}
# expect_bar PRODUCT: the edited record is under the bar and shows PRODUCT.
expect_bar() { e2e_wait_bar " $1 "; e2e_row "$(e2e_bar)" | grep -qF "LOMAX IMPRINT CO." ||
  e2e_fail "the bar is not on the edited record"; }

for term in xterm-256color screen linux; do
  E2E_TERM=$term
  e2e_demo >/dev/null
  e2e_start
  e2e_tmux set-option -s extended-keys on  # tmux passes modified keys on when asked for them
  e2e_menu
  e2e_keys a Enter
  e2e_wait "PROMAVEN DATABASE BY PRODUCT"
  e2e_wait_bar " APRONS "

  # Ctrl-Enter and Ctrl-Esc as the terminal sends them once the program has asked for them;
  # the Linux console has no such protocol, and the program asks for none there.
  if [ "$term" != linux ]; then
    edit B C-Enter
    expect_bar BPRONS
    edit Z C-Escape
    expect_bar BPRONS
    edit Y -H $CSI_CTRL_ENTER
    expect_bar YPRONS
    edit X -H $CSI_CTRL_ESC
    expect_bar YPRONS
    e2e_pass "$term: Ctrl-Enter and Ctrl-Esc with the keyboard protocol"
  fi
  edit C C-j
  expect_bar CPRONS
  edit D 'C-]'
  expect_bar CPRONS
  e2e_pass "$term: Ctrl-J and Ctrl-] do Ctrl-Enter and Ctrl-Esc"

  # Alt-PgDn, Alt-PgUp: the last page (the last product is YO-YOS), the first.
  e2e_keys M-NPage
  e2e_wait_row 15 " YO-YOS " 2
  e2e_keys M-PPage
  e2e_wait_row 6 " APRONS " 2
  e2e_pass "$term: Alt-PgDn and Alt-PgUp do Ctrl-PgDn and Ctrl-PgUp"

  # A window too small, and large enough again.
  before=$(e2e_screen)
  e2e_tmux resize-window -t e2e -x 70 -y 20
  e2e_wait "needs 80×24, has 70×20"
  e2e_tmux resize-window -t e2e -x 79 -y 30
  e2e_wait "needs 80×24, has 79×30"
  e2e_tmux resize-window -t e2e -x 80 -y 25
  e2e_wait_gone "needs 80×24"
  e2e_wait_row 2 "│                         PROMAVEN DATABASE BY PRODUCT"
  [ "$(e2e_screen)" = "$before" ] || e2e_fail "$term: the screen is not the same after the resize"
  e2e_pass "$term: shrunk below 80x24 and back"

  e2e_esc
  e2e_quit
  out=$(e2e_export | tr -d '\r')
  grep -q "^CPRONS,C,APPAREL,LOMAX IMPRINT CO.," <<<"$out" || e2e_fail "$term: the change was not stored"
  grep -q "^[BZYXD]PRONS," <<<"$out" && e2e_fail "$term: an abandoned or later change stayed stored"
  [ "$(grep -c "LOMAX IMPRINT CO.," <<<"$out")" = "$(grep -c "Lomax Imprint Co.," "$E2E_DEMO")" ] ||
    e2e_fail "$term: records of the vendor were added or lost"
  e2e_pass "$term: the file holds the last saved change only"
done

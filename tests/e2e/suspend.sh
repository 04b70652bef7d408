#!/usr/bin/env bash
# Ctrl-Z in a real terminal, from an interactive shell with job control: on every kind of screen
# (the title, the main menu, a browse, the entry form, the notes page, a prompt) the program
# stops, the shell is back on the normal screen with the cursor shown, and `fg` brings the same
# screen back, drawn afresh, keys working as before. NO_COLOR gives the look without colours.
#   suspend.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
e2e_demo >/dev/null

stops=0  # "Stopped" lines the shell has shown
# suspend_and_resume WHAT: Ctrl-Z, the shell's prompt, then fg and the screen as it was.
suspend_and_resume() {
  local before after
  sleep 0.2  # the screen settled
  before=$(e2e_screen)
  stops=$((stops + 1))
  e2e_keys C-z
  local deadline=$((SECONDS + E2E_TIMEOUT))
  until [ "$(e2e_screen | grep -c 'Stopped')" -ge "$stops" ] &&
    [ "$(e2e_tmux display-message -p -t e2e '#{alternate_on}')" = 0 ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "$1: Ctrl-Z did not bring the shell back"
    sleep 0.05
  done
  e2e_wait "$E2E_PROMPT"
  [ "$(e2e_tmux display-message -p -t e2e '#{cursor_flag}')" = 1 ] ||
    e2e_fail "$1: stopped, but the cursor is still hidden"
  e2e_run "fg"
  deadline=$((SECONDS + E2E_TIMEOUT))
  while after=$(e2e_screen); [ "$after" != "$before" ]; do
    [ $SECONDS -lt $deadline ] || {
      diff <(echo "$before") <(echo "$after") >&2 || true
      e2e_fail "$1: the screen after fg is not the one before Ctrl-Z"
    }
    sleep 0.05
  done
  e2e_pass "$1: Ctrl-Z, fg"
}

e2e_start
e2e_run "$PROMAVEN"
e2e_wait "Press ENTER to continue"
suspend_and_resume "title screen"
e2e_keys Enter
e2e_wait "RECORDS :"
suspend_and_resume "main menu"
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys Down Down
suspend_and_resume "browse"
e2e_keys Up  # the bar moves as ever after the resume
e2e_keys Enter
e2e_wait_row 3 "Record can be Changed" 31
suspend_and_resume "entry form"
e2e_keys C-n
e2e_wait "NOTES FOR VENDORS"
suspend_and_resume "notes page"
e2e_esc
e2e_esc
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys C-f
e2e_wait "FIND A TEXT"
suspend_and_resume "find prompt"
e2e_esc
e2e_wait_gone "FIND A TEXT"
e2e_esc
e2e_quit

# NO_COLOR: no colour escapes on the screen; the bar is reverse video.
e2e_start
e2e_run "NO_COLOR=1 $PROMAVEN"
e2e_wait "Press ENTER to continue"
e2e_keys Enter
e2e_wait "RECORDS :"
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
sleep 0.2
styled=$(e2e_tmux capture-pane -p -e -N -t e2e)
if grep -qE $'\e\\[[0-9;]*(3[0-7]|4[0-7]|9[0-7]|10[0-7]|38;5;[0-9]+|48;5;[0-9]+)m' <<<"$styled"; then
  e2e_fail "NO_COLOR=1: colours on the screen"
fi
grep -q $'\e\\[[0-9;]*7m' <<<"$styled" || e2e_fail "NO_COLOR=1: no reverse video for the bar"
e2e_esc
e2e_quit
e2e_pass "NO_COLOR: the look without colours"

#!/usr/bin/env bash
# Start-up in a real terminal: the title window, the main menu with its record count, back to
# the title and out to the shell (also by Ctrl-J and Ctrl-]); a file whose key data was dropped
# is rebuilt first; without MOK.DAT the program stops until Esc.
#   startup.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
HERE=$(cd "$(dirname "$0")" && pwd)

TITLE=(
  "╔════════════════════════════════════════════════╗"
  "║                                                ║"
  "║                    PROMAVEN                    ║"
  "║                                                ║"
  "║              Your FIRST source for             ║"
  "║         Advertising Specialty Products         ║"
  "║                                                ║"
  "║                                                ║"
  "║                Brought to you by               ║"
  "║                                                ║"
  "║                    Veldcraft                   ║"
  "║                                                ║"
  "║                                                ║"
  "║             Press ENTER to continue            ║"
  "║              or Press ESC to exit              ║"
  "║                                                ║"
  "╚════════════════════════════════════════════════╝"
)
BLANK80=$(printf '%80s' '')

# A record file of the three records of records.csv, in the scratch directory.
make_file() {
  rm -f "$E2E_DIR"/MOK.*
  (cd "$E2E_DIR" && "$PROMAVEN" create && "$PROMAVEN" import "$HERE/records.csv") \
    >"$E2E_DIR/tools.log" 2>&1 || { cat "$E2E_DIR/tools.log" >&2; e2e_fail "cannot make the record file"; }
}

# The title window on rows 2-18, columns 16-65, and nothing else on the screen.
check_title() {
  e2e_wait_row 2 "${TITLE[0]}" 16
  local i
  for i in "${!TITLE[@]}"; do
    e2e_expect_row $((i + 2)) 16 "${TITLE[$i]}"
    e2e_expect_row $((i + 2)) 1 "${BLANK80:0:15}"
    e2e_expect_row $((i + 2)) 66 "${BLANK80:0:15}"
  done
  for i in 1 19 20 21 22 23 24 25; do e2e_expect_row "$i" 1 "$BLANK80"; done
}

# Everything the program wrote to the terminal, from e2e_log_start on.
e2e_log_start() {
  : >"$E2E_DIR/output.log"
  e2e_tmux pipe-pane -t e2e -o "cat >>'$E2E_DIR/output.log'"
}
logged() { grep -aqF -- "$1" "$E2E_DIR/output.log"; }
# Byte offset of the first occurrence of $1 in the log.
logged_at() { grep -aboF -- "$1" "$E2E_DIR/output.log" | head -n 1 | cut -d: -f1; }

# ---- title, menu, title, shell ----
make_file
e2e_start
e2e_log_start
e2e_run "$PROMAVEN"
check_title
logged "OPENING FILE: MOK" || e2e_fail "the opening message was never shown"
logged "REBUILDING" && e2e_fail "keys rebuilt on an intact file"
e2e_keys Enter
e2e_wait "RECORDS :"
e2e_expect_row 1 1 "╔$(printf '═%.0s' $(seq 78))╗"
e2e_expect_row 3 37 "PROMAVEN"
e2e_expect_row 4 33 "RECORDS :       3"
e2e_expect_row 9 19 " A      Show Database By PRODUCT"
e2e_expect_row 18 19 " Q      QUIT Program, Return To DOS"
e2e_keys q
sleep 0.3
e2e_expect_row 4 33 "RECORDS :"  # q only moves the highlight
e2e_keys Enter
e2e_wait_gone "RECORDS :"
check_title
e2e_keys Escape
e2e_wait_exit 0
e2e_pass "title, menu and back"

# ---- Ctrl-Enter and Ctrl-Esc, typed as Ctrl-J and Ctrl-] (what terminals can send) ----
e2e_start
e2e_run "$PROMAVEN"
check_title
e2e_keys C-j
e2e_wait_row 4 "RECORDS :       3" 33
e2e_keys 'C-]'
e2e_wait_gone "RECORDS :"
check_title
e2e_keys 'C-]'
e2e_wait_exit 0
e2e_pass "Ctrl-Enter and Ctrl-Esc on the title and the menu"

# ---- help from a directory without MOK.HLP: the build tree's copy ----
[ ! -e "$E2E_DIR/MOK.HLP" ] || e2e_fail "MOK.HLP in the scratch directory"
e2e_start
e2e_run "$PROMAVEN"
check_title
e2e_keys F1
e2e_wait "Help: MAIN"
e2e_keys Enter
e2e_wait_gone "Help: MAIN"
check_title
e2e_keys Escape
e2e_wait_exit 0
e2e_pass "help found from another directory"

# ---- the data of one key dropped: rebuilt before the title ----
make_file
index=$(sqlite3 "$E2E_DIR/MOK.DAT" .schema |
  sed -n 's/^CREATE INDEX \(IF NOT EXISTS \)\{0,1\}"\{0,1\}\([A-Za-z0-9_]*\).*/\2/p' | head -n 1)
[ -n "$index" ] || e2e_fail "no index in the schema"
sqlite3 "$E2E_DIR/MOK.DAT" "DROP INDEX \"$index\";"
e2e_start
e2e_log_start
e2e_run "$PROMAVEN"
check_title
# The rebuild of three records is over at once: the messages are found in what was written.
for m in "REBUILDING KEY FILES FOR MOK" "PLEASE BE PATIENT WHILE INDEXES ARE REBUILT."; do
  logged "$m" || e2e_fail "never shown: $m"
done
[ "$(logged_at "REBUILDING")" -lt "$(logged_at "Veldcraft")" ] || e2e_fail "rebuilt after the title"
e2e_keys Enter
e2e_wait_row 4 "RECORDS :       3" 33
e2e_keys Escape
e2e_wait_gone "RECORDS :"
e2e_keys Escape
e2e_wait_exit 0
sqlite3 "$E2E_DIR/MOK.DAT" .schema | grep -q "\"\{0,1\}$index\"\{0,1\}" ||
  e2e_fail "index $index was not rebuilt"
e2e_pass "dropped key rebuilt"

# ---- no MOK.DAT: the stop, again after Enter, Esc ends ----
rm -f "$E2E_DIR"/MOK.*
e2e_start
e2e_run "$PROMAVEN"
e2e_wait "Cannot Open MOK - Error: FILE NOT FOUND"
e2e_keys Enter
sleep 0.3
e2e_wait "Cannot Open MOK - Error: FILE NOT FOUND"
[ "$(e2e_tmux display-message -p -t e2e '#{alternate_on}')" = 1 ] || e2e_fail "Enter ended the program"
e2e_keys Escape
e2e_wait_exit 1
[ ! -e "$E2E_DIR/MOK.DAT" ] || e2e_fail "MOK.DAT was created"
e2e_pass "missing file stops"

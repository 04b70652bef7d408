# End-to-end tests in a real terminal: a private tmux server runs a shell in an 80x25 pane (80 by
# E2E_ROWS), in a scratch directory, and the test types into it and reads the screen back.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_init "$1"                       # the promaven binary; makes $E2E_DIR, cleans up at exit
#   e2e_start                           # shell in $E2E_DIR, prompt "e2e$ "
#   e2e_run "$PROMAVEN"                 # types a command line and Enter
#   e2e_wait "RECORDS :"                # waits (default 10 s) for a text anywhere on the screen
#   e2e_keys Enter q Escape             # tmux key names, or -l TEXT for literal text
#   e2e_expect_row 2 16 "╔══..."        # row, column (1-based, in characters), [width,] text
#   e2e_wait_exit 0                     # the program ended, the prompt is back, status checked
#   e2e_menu; e2e_quit                  # shell -> title -> main menu; main menu -> shell
#   e2e_fill pen "" a1; e2e_esc         # values typed into fields, each with Enter; Esc
#   e2e_demo                            # MOK.DAT in $E2E_DIR filled with demo/demo.csv
#   e2e_export                          # the records of $E2E_DIR/MOK.DAT as CSV, on stdout
#
# E2E_TERM (default xterm-256color) is the TERM of the shell e2e_start opens, E2E_ROWS (default
# 25) the rows of its window.
#
# Every failure prints the screen and exits non-zero. Rows and columns count characters, so the
# script runs in a UTF-8 locale.

set -euo pipefail
export LC_ALL=C.UTF-8

E2E_PROMPT='e2e$ '
E2E_TIMEOUT=${E2E_TIMEOUT:-10}
E2E_TERM=${E2E_TERM:-xterm-256color}
E2E_ROWS=${E2E_ROWS:-25}
E2E_DEMO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/demo/demo.csv"
E2E_SOCKET=""
E2E_DIR=""
PROMAVEN=""

# e2e_init PROMAVEN: checks the binary and tmux, makes the scratch directory.
e2e_init() {
  PROMAVEN=$(readlink -f "$1")
  [ -x "$PROMAVEN" ] || e2e_fail "no program at $1"
  command -v tmux >/dev/null || e2e_fail "tmux is not installed"
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/promaven-e2e-XXXXXX")
  E2E_SOCKET="promaven-e2e-$$-$RANDOM"
  trap e2e_cleanup EXIT
}

e2e_tmux() { tmux -L "$E2E_SOCKET" -f /dev/null "$@"; }

e2e_cleanup() {
  if [ -n "$E2E_SOCKET" ]; then e2e_tmux kill-server >/dev/null 2>&1 || true; fi
  if [ -n "$E2E_DIR" ]; then rm -rf "$E2E_DIR"; fi
}

# The visible screen, one line a row of the window, trailing blanks kept.
e2e_screen() { e2e_tmux capture-pane -p -N -t e2e; }

e2e_fail() {
  echo "FAIL: $*" >&2
  if [ -n "$E2E_SOCKET" ] && e2e_tmux has-session -t e2e 2>/dev/null; then
    echo "---- screen ----" >&2
    e2e_screen | sed 's/^/|/' >&2
    echo "----------------" >&2
  fi
  exit 1
}

# e2e_start: a fresh pane running a plain shell in $E2E_DIR.
e2e_start() {
  # An idle session keeps the server up while the pane is replaced: a server whose last
  # session ends exits, and a command that reaches it meanwhile fails.
  e2e_tmux has-session -t keep 2>/dev/null || e2e_tmux new-session -d -s keep sleep 86400
  e2e_tmux kill-session -t e2e >/dev/null 2>&1 || true
  e2e_tmux new-session -d -s e2e -x 80 -y "$E2E_ROWS" -c "$E2E_DIR" \
    env TERM="$E2E_TERM" LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1="$E2E_PROMPT" \
    bash --norc --noprofile -i
  e2e_tmux set-option -t e2e window-size manual >/dev/null
  e2e_tmux resize-window -t e2e -x 80 -y "$E2E_ROWS" >/dev/null
  e2e_wait "$E2E_PROMPT"
  e2e_keys C-l
  e2e_wait_row 1 "$E2E_PROMPT"
}

# e2e_keys KEY...: tmux key names (Enter, Escape, Up, C-c, q ...); "-l TEXT" types TEXT as is.
e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }

# e2e_run COMMAND: types a command line at the prompt and presses Enter.
e2e_run() {
  e2e_keys -l "$1"
  e2e_keys Enter
}

# e2e_row N [COL [WIDTH]]: characters of screen row N (cells never written count as blanks).
e2e_row() {
  local line
  line=$(e2e_screen | sed -n "${1}p")
  while [ ${#line} -lt 80 ]; do line+=" "; done
  local col=${2:-1} width=${3:-80}
  printf '%s' "${line:$((col - 1)):$width}"
}

# e2e_wait TEXT [SECONDS]: until TEXT is on the screen.
e2e_wait() {
  local deadline=$((SECONDS + ${2:-$E2E_TIMEOUT}))
  while ! e2e_screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || e2e_fail "timed out waiting for: $1"
    sleep 0.05
  done
}

# e2e_wait_gone TEXT [SECONDS]: until TEXT is no longer on the screen.
e2e_wait_gone() {
  local deadline=$((SECONDS + ${2:-$E2E_TIMEOUT}))
  while e2e_screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || e2e_fail "still on the screen: $1"
    sleep 0.05
  done
}

# e2e_wait_row ROW TEXT [COL [SECONDS]]: until row ROW shows TEXT starting at column COL.
e2e_wait_row() {
  local row=$1 text=$2 col=${3:-1}
  local deadline=$((SECONDS + ${4:-$E2E_TIMEOUT}))
  while [ "$(e2e_row "$row" "$col" "${#text}")" != "$text" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "row $row col $col never showed: '$text'"
    sleep 0.05
  done
}

# e2e_expect_row ROW COL [WIDTH] TEXT: row ROW shows TEXT from column COL on, now (WIDTH, when
# given, is the number of columns compared: TEXT's length by default).
e2e_expect_row() {
  local row=$1 col=$2 width text got
  if [ $# -ge 4 ]; then width=$3 text=$4; else text=$3 width=${#3}; fi
  got=$(e2e_row "$row" "$col" "$width")
  [ "$got" = "$text" ] || e2e_fail "row $row col $col: expected '$text', got '$got'"
}

# e2e_wait_exit STATUS: the program has ended, the shell prompt is back on a restored screen
# (main screen, cursor shown), and the program's exit status was STATUS.
e2e_wait_exit() {
  e2e_wait "$E2E_PROMPT"
  local alt cursor
  alt=$(e2e_tmux display-message -p -t e2e '#{alternate_on}')
  cursor=$(e2e_tmux display-message -p -t e2e '#{cursor_flag}')
  [ "$alt" = 0 ] || e2e_fail "the terminal is still on the alternate screen"
  [ "$cursor" = 1 ] || e2e_fail "the cursor is still hidden"
  e2e_run 'echo "exit=$?"'
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while ! e2e_screen | grep -q 'exit=[0-9]'; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the shell does not answer"
    sleep 0.05
  done
  local got
  got=$(e2e_screen | grep -o 'exit=[0-9]*' | tail -n 1)
  [ "$got" = "exit=$1" ] || e2e_fail "expected exit status $1, got ${got#exit=}"
}

# e2e_esc: Esc, then a pause, so that it is not read as the start of a longer key sequence.
e2e_esc() {
  e2e_keys Escape
  sleep 0.3
}

# e2e_fill VALUE...: each value typed into a field (an empty one typed as nothing), then Enter.
e2e_fill() {
  local value
  for value in "$@"; do
    [ -z "$value" ] || e2e_keys -l "$value"
    e2e_keys Enter
  done
}

# e2e_menu [ARGS]: from the shell prompt through the title screen to the main menu.
e2e_menu() {
  e2e_run "$PROMAVEN${1:+ $1}"
  e2e_wait "Press ENTER to continue"
  e2e_keys Enter
  e2e_wait "RECORDS :"
}

# e2e_browse [ARGS]: from the shell prompt to the browse by product.
e2e_browse() {
  e2e_menu "$@"
  e2e_keys a Enter
  e2e_wait "PROMAVEN DATABASE BY PRODUCT"
}

# e2e_quit: from the main menu through the title screen back to the shell, exit status 0.
e2e_quit() {
  e2e_wait "RECORDS :"
  e2e_esc
  e2e_wait "Press ENTER to continue"
  e2e_esc
  e2e_wait_exit 0
}

# e2e_bar: the screen row of a browse table (rows 6..15) under the highlight bar (light grey
# background), 0 when there is none.
e2e_bar() {
  local r
  for r in $(seq 6 15); do
    if e2e_tmux capture-pane -p -e -N -t e2e | sed -n "${r}p" | grep -q $'\e\\[47m'; then
      echo "$r"
      return
    fi
  done
  echo 0
}

# e2e_wait_bar TEXT: until the row under the bar shows TEXT (anywhere on it).
e2e_wait_bar() {
  local deadline=$((SECONDS + E2E_TIMEOUT)) r
  while :; do
    r=$(e2e_bar)
    [ "$r" = 0 ] || ! e2e_row "$r" | grep -qF -- "$1" || return 0
    [ $SECONDS -lt $deadline ] || e2e_fail "the bar never came to a row with: $1 (it is on row $r)"
    sleep 0.05
  done
}

# e2e_demo: a fresh MOK.DAT in $E2E_DIR holding the demo records; prints their number.
e2e_demo() {
  rm -f "$E2E_DIR"/MOK.*
  (cd "$E2E_DIR" && "$PROMAVEN" create && "$PROMAVEN" import "$E2E_DEMO") \
    >"$E2E_DIR/tools.log" 2>&1 || { cat "$E2E_DIR/tools.log" >&2; e2e_fail "cannot make the demo file"; }
  sed -n 's/.*holds \([0-9]*\) records.*/\1/p' "$E2E_DIR/tools.log"
}

# e2e_export: every record of $E2E_DIR/MOK.DAT as CSV (the program must not be running on it).
e2e_export() {
  (cd "$E2E_DIR" && "$PROMAVEN" export 2>/dev/null) || e2e_fail "promaven export failed"
}

# e2e_pass NAME: reports success.
e2e_pass() { echo "PASS: $1"; }

# A second terminal (t2_start): a session of its own on the same tmux server, with $DB
# passed on.
t2() { e2e_tmux "$@"; }
t2_keys() { t2 send-keys -t e2e2 "$@"; }
t2_row() {
  local line
  line=$(t2 capture-pane -p -N -t e2e2 | sed -n "${1}p")
  printf '%s' "${line:$((${2:-1} - 1)):${3:-80}}"
}
t2_wait() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while ! t2 capture-pane -p -N -t e2e2 | grep -qF -- "$1"; do
    if [ $SECONDS -ge $deadline ]; then
      t2 capture-pane -p -N -t e2e2 | sed 's/^/2|/' >&2
      e2e_fail "terminal 2 timed out waiting for: $1"
    fi
    sleep 0.05
  done
}
t2_start() {
  t2 new-session -d -s e2e2 -x 80 -y 25 -c "$E2E_DIR" \
    env TERM="$E2E_TERM" LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1="$E2E_PROMPT" DB="$DB" \
    bash --norc --noprofile -i
  t2 set-option -t e2e2 window-size manual >/dev/null
  t2 resize-window -t e2e2 -x 80 -y 25 >/dev/null
  t2_wait "$E2E_PROMPT"
}
# t2_browse: the program on $DB in a second terminal, in the browse by product.
t2_browse() {
  t2_start
  t2_keys -l "$PROMAVEN --database \"\$DB\""
  t2_keys Enter
  t2_wait "Press ENTER to continue"
  t2_keys Enter
  t2_wait "RECORDS :"
  t2_keys a Enter
  t2_wait "PROMAVEN DATABASE BY PRODUCT"
}

# e2e_own_server SOURCE_DIR: a server of the script's own, stopped and removed at exit, with a
# record file holding the demo records; sets SCRIPT and SDIR, and DB (exported).
e2e_own_server() {
  SCRIPT="$1/scripts/pg-server.sh"
  SDIR="$E2E_DIR/server"
  "$SCRIPT" start "$SDIR" >/dev/null || e2e_fail "the private server did not start"
  trap '"$SCRIPT" stop "$SDIR"; e2e_cleanup' EXIT
  DB=$(cat "$SDIR/conninfo")
  export DB
  "$PROMAVEN" --database "$DB" create 2>/dev/null || e2e_fail "create on the server failed"
  "$PROMAVEN" --database "$DB" import "$E2E_DEMO" 2>/dev/null || e2e_fail "import failed"
}

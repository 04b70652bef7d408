#!/usr/bin/env bash
# The installation: `cmake --install` into a scratch prefix puts the program, its help file,
# the manual page and the documents in place, and the installed program, started in a directory
# without MOK.HLP, finds the installed help file (F1 on the title screen).
#   install.sh PROMAVEN BUILD_DIR
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
BUILD=$2
HERE=$(cd "$(dirname "$0")" && pwd)
PREFIX="$E2E_DIR/prefix"
WORK="$E2E_DIR/work"

cmake --install "$BUILD" --prefix "$PREFIX" >"$E2E_DIR/install.log" 2>&1 ||
  { cat "$E2E_DIR/install.log" >&2; e2e_fail "cmake --install failed"; }
for f in bin/promaven share/promaven/MOK.HLP share/promaven/demo.csv share/man/man1/promaven.1.gz \
  share/doc/promaven/README.md share/doc/promaven/copyright share/doc/promaven/changelog.Debian.gz; do
  [ -s "$PREFIX/$f" ] || e2e_fail "not installed: $f"
done
[ -x "$PREFIX/bin/promaven" ] || e2e_fail "the installed program is not executable"
cmp -s "$PREFIX/share/promaven/MOK.HLP" "$HERE/../../data/MOK.HLP" ||
  e2e_fail "the installed MOK.HLP is not the one of the source tree"
# Read whole: a reader that stops at its first match would end zcat with SIGPIPE mid-write, which
# pipefail counts as a failure whenever zcat has more to write.
header=$(zcat "$PREFIX/share/man/man1/promaven.1.gz" | grep '^\.TH' || true)
[[ ${header%%$'\n'*} == ".TH PROMAVEN 1 "* ]] || e2e_fail "the manual page has no .TH PROMAVEN 1 header"
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$PREFIX/share/man/man1/promaven.1.gz" 2>"$E2E_DIR/man.err" | tr -s " \n" "  ")
  [ ! -s "$E2E_DIR/man.err" ] || { cat "$E2E_DIR/man.err" >&2; e2e_fail "man complains"; }
  for s in SYNOPSIS COMMANDS KEYS "Alternate keys" PRINTING FILES "PROMAVEN_PRINTER" \
    "lp -o raw" LABELS.PRN "Ctrl-J" "Ctrl-]" "Alt-PgUp" "MOK.HLP"; do
    grep -qF -- "$s" <<<"$page" || e2e_fail "the manual page does not mention $s"
  done
fi
"$PREFIX/bin/promaven" --version | grep -q '^promaven [0-9]' || e2e_fail "--version"
e2e_pass "installed files"

# ---- the installed program, in a directory with a record file and no help file ----
mkdir -p "$WORK"
(cd "$WORK" && "$PREFIX/bin/promaven" create && "$PREFIX/bin/promaven" import \
  "$PREFIX/share/promaven/demo.csv") >"$E2E_DIR/tools.log" 2>&1 ||
  { cat "$E2E_DIR/tools.log" >&2; e2e_fail "cannot make the record file"; }
[ ! -e "$WORK/MOK.HLP" ] || e2e_fail "MOK.HLP in the working directory"
e2e_start
e2e_run "cd '$WORK' && PATH='$PREFIX/bin':\$PATH promaven"
e2e_wait "Press ENTER to continue"
e2e_keys F1
e2e_wait "Help: MAIN"
e2e_wait "CTRL+J        same as CTRL+ENTER"
e2e_keys Enter  # any key closes the help window
e2e_wait_gone "Help: MAIN"
e2e_wait "Press ENTER to continue"
e2e_keys Escape
e2e_wait_exit 0
e2e_pass "the installed program finds its help file"

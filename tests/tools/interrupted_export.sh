#!/usr/bin/env bash
# An export ended by a signal leaves no temporary behind: `promaven export` of a large file
# is sent SIGTERM, SIGHUP, SIGINT and SIGQUIT while it writes; each time it ends by that signal,
# its hidden temporary is gone and the file it was replacing is as it was. A SIGKILL leaves the
# temporary, and the next export of that file removes it; a FIFO of the same name as a
# temporary is never touched.
#   interrupted_export.sh PROMAVEN
set -euo pipefail
PROMAVEN=$(readlink -f "$1")
DIR=$(mktemp -d "${TMPDIR:-/tmp}/promaven-export-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; ls -la "$DIR" >&2; exit 1; }
cd "$DIR"

# 20,000 records with a page of notes each: an export of about 100 MB.
python3 - <<'PY'
note = ("a page of notes for the record " * 160)[:4800]
with open("big.csv", "w") as f:
    f.write("PRODUCT,VENDOR,CITY,COMMENTS\n")
    for i in range(20000):
        f.write(f'PRODUCT {i:06d},VENDOR {i % 997:04d},CITY {i % 50},"{note}"\n')
PY
"$PROMAVEN" create 2>/dev/null
"$PROMAVEN" import big.csv 2>/dev/null
rm big.csv
temps() { find . -maxdepth 1 -name '.out.csv.*.tmp' -printf '%f\n'; }

# interrupt SIGNAL: starts an export over out.csv, sends SIGNAL once its temporary is there.
interrupt() {
  local sig=$1 status=0
  # A background job of a script starts with SIGINT and SIGQUIT ignored: given back their
  # default first, as a job of an interactive shell has them.
  python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$PROMAVEN" export out.csv 2>/dev/null &
  pid=$!
  local i
  for i in $(seq 1000); do
    [ -z "$(temps)" ] || break
    kill -0 "$pid" 2>/dev/null || fail "SIG$sig: the export ended before its temporary was seen"
    sleep 0.005
  done
  [ -n "$(temps)" ] || fail "SIG$sig: no temporary appeared"
  kill -s "$sig" "$pid"
  wait "$pid" || status=$?
  pid=""
  echo "$status"
}

echo "the old export" >out.csv
for sig in TERM HUP INT QUIT; do
  status=$(interrupt "$sig")
  [ "$status" = $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $status, not death by the signal"
  [ -z "$(temps)" ] || fail "SIG$sig: the temporary $(temps) was left behind"
  [ "$(cat out.csv)" = "the old export" ] || fail "SIG$sig: out.csv was changed"
  echo "PASS: SIG$sig removes the temporary"
done

# SIGKILL cannot be caught: the temporary stays, and the next export of out.csv removes it, but
# not a FIFO that merely has such a name.
status=$(interrupt KILL)
[ "$status" = 137 ] || fail "SIGKILL: exit status $status"
left=$(temps)
[ -n "$left" ] || fail "SIGKILL: no temporary left (was it killed mid-write?)"
mkfifo .out.csv.fifo000000.tmp
"$PROMAVEN" export out.csv 2>/dev/null || fail "the export after the kill failed"
[ ! -e "$left" ] || fail "the left-over temporary $left is still there"
[ -p .out.csv.fifo000000.tmp ] || fail "a FIFO named like a temporary was removed"
rm .out.csv.fifo000000.tmp
[ -z "$(temps)" ] || fail "temporaries after a whole export: $(temps)"
head -n 1 out.csv | grep -q '^PRODUCT,' || fail "out.csv is not the new export"
echo "PASS: SIGKILL leaves it, the next export removes it"

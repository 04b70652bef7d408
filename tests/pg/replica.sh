#!/usr/bin/env bash
# The program on a hot standby of a primary of this test's own: it opens for reading, the
# browse, locate and the notes page work, and a change stops with the read-only error and
# changes nothing. The commands that only read work there too, and create
# says the database may only be read. Then the program reading from the standby and changing on
# the primary: its own change shows at once, though the standby has not replayed it.
#   replica.sh PROMAVEN SOURCE_DIR
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1"
source "$(dirname "$0")/pair.sh"
pg_pair "$2"
DB=$STANDBY
export DB
held=$(psql "$PRIMARY" -Atc "SELECT count(*) FROM mok")

# The commands that read, on the standby; create and import are refused, saying why.
"$PROMAVEN" --database "$DB" check >/dev/null 2>"$E2E_DIR/check.err" ||
  e2e_fail "check on the standby: $(cat "$E2E_DIR/check.err")"
[ "$("$PROMAVEN" --database "$DB" export 2>/dev/null | wc -l)" -gt "$held" ] ||
  e2e_fail "export on the standby is short"
"$PROMAVEN" --database "$DB" find PEN >/dev/null || e2e_fail "find on the standby failed"
(cd "$E2E_DIR" && "$PROMAVEN" --database "$DB" labels all -o labels.prn 2>/dev/null) ||
  e2e_fail "labels on the standby failed"
[ -s "$E2E_DIR/labels.prn" ] || e2e_fail "no labels from the standby"
if "$PROMAVEN" --database "$DB" create 2>"$E2E_DIR/create.err"; then e2e_fail "create on a standby"; fi
grep -q "may only be read" "$E2E_DIR/create.err" || e2e_fail "create said: $(cat "$E2E_DIR/create.err")"
if "$PROMAVEN" --database "$DB" import "$E2E_DEMO" 2>"$E2E_DIR/import.err"; then
  e2e_fail "import on a standby"
fi
grep -q "FILE OPENED READ-ONLY" "$E2E_DIR/import.err" || e2e_fail "import said: $(cat "$E2E_DIR/import.err")"
e2e_pass "check, export, find and labels read a standby; create and import say it may only be read"

pg_browse
e2e_keys PageDown
sleep 0.3
first=$(e2e_row 6 3 25)
[ -n "${first// /}" ] || e2e_fail "the page is empty"
e2e_pass "the program opens a standby and browses it"

# A change typed in the form: the stop names the read-only file, and back in the browse the
# change is nowhere, on the screen or on the primary.
e2e_keys Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAA ON A STANDBY"
e2e_keys C-j
e2e_wait "Error: FILE OPENED READ-ONLY Changing MOK"
e2e_keys Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
sleep 0.3
if e2e_screen | grep -q "AAA ON A STANDBY"; then e2e_fail "the refused change shows"; fi
[ "$(psql "$PRIMARY" -Atc "SELECT count(*) FROM mok")" = "$held" ] || e2e_fail "the primary changed"
e2e_pass "a change on a standby stops with FILE OPENED READ-ONLY; nothing is changed"

# Notes from the browse are only shown; locate and find still work.
e2e_keys C-n
e2e_wait "PROMAVEN DATABASE NOTES FOR VENDORS"
e2e_esc
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys -l "BRIEF"
e2e_wait_row 6 "BRIEFCASES" 3
e2e_esc
e2e_wait "RECORDS :"
e2e_quit
e2e_pass "the notes page and locate on a standby, and the program ends as usual"

# Reads from the standby, changes on the primary. With the standby's replay paused, the change
# saved in the form reaches the primary only, and the browse shows it all the same (read from
# the primary until the standby has it).
e2e_browse "--database '$PRIMARY' --read-database '$STANDBY'"
[ "$(psql "$STANDBY" -Atc "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'promaven'")" -ge 1 ] ||
  e2e_fail "the program has no session on the standby"
psql "$STANDBY" -qAtc "SELECT pg_wal_replay_pause()" >/dev/null
e2e_keys Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAA FROM NEARBY"
e2e_keys C-j
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "AAA FROM NEARBY" 3
[ "$(psql "$PRIMARY" -Atc "SELECT count(*) FROM mok WHERE position('AAA FROM NEARBY' in ft) > 0")" = 1 ] ||
  e2e_fail "the change is not on the primary"
[ "$(psql "$STANDBY" -Atc "SELECT count(*) FROM mok WHERE position('AAA FROM NEARBY' in ft) > 0")" = 0 ] ||
  e2e_fail "the paused standby has the change"
psql "$STANDBY" -qAtc "SELECT pg_wal_replay_resume()" >/dev/null
e2e_esc
e2e_quit
e2e_pass "reading from the standby, a change saved goes to the primary and shows at once"

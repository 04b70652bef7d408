#!/usr/bin/env bash
# Two terminals on one database: a change saved in one shows in the other's browse without a
# key, and a change made from a record the other terminal changed meanwhile is refused with
# the form's stop, after which the browse shows the other person's version.
#   journey.sh PROMAVEN SERVER_CONNINFO_FILE
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1"
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO="$HERE/../../demo/demo.csv"
SERVER=$(cat "$2") || e2e_fail "no test server (run under ctest)"
NAME="journey_$$"
psql -q "$SERVER" -c "CREATE DATABASE $NAME" >/dev/null || e2e_fail "cannot make a database"
DB="$SERVER dbname=$NAME"
drop_db() { psql -q "$SERVER" -c "DROP DATABASE IF EXISTS $NAME WITH (FORCE)" >/dev/null 2>&1 || true; }
trap 'drop_db; e2e_cleanup' EXIT

"$PROMAVEN" --database "$DB" create 2>/dev/null || e2e_fail "create on the server failed"
"$PROMAVEN" --database "$DB" import "$DEMO" 2>/dev/null || e2e_fail "import on the server failed"

# Both terminals in the browse by product.
export DB
e2e_start
e2e_browse '--database "$DB"'
e2e_wait_row 3 "│ RECORDS:" 1
first=$(e2e_row 6 3 25)
[ -n "${first// /}" ] || e2e_fail "the first page is empty"

t2_browse
[ "$(t2_row 6 3 25)" = "$first" ] || e2e_fail "the terminals show different first records"

# Terminal 2 changes the first record's product (typed over the whole field) and saves.
NEW="AAA SAVED IN TERMINAL TWO"
t2_keys Enter
t2_wait "Record can be Changed"
t2_keys Home
t2_keys -l "$NEW"
t2_keys C-j
t2_wait "PROMAVEN DATABASE BY PRODUCT"
t2_wait "$NEW"

# Terminal 1 shows the change without a key, its bar still on the first row.
e2e_wait_row 6 "$NEW" 3
[ "$(e2e_bar)" = 6 ] || e2e_fail "the bar left the changed record"
e2e_pass "a change saved in one terminal shows in the other without a key"

# Both open the same record; terminal 2 saves first; terminal 1's change is refused.
e2e_keys Enter
e2e_wait "Record can be Changed"
t2_keys Enter
t2_wait "Record can be Changed"
t2_keys Home
t2_keys -l "AAB SAVED FIRST BY TWO..."
t2_keys C-j
t2_wait "AAB SAVED FIRST BY TWO"
e2e_keys Home
e2e_keys -l "ZZZ LOST BY TERMINAL ONE."  # sorts after every record: the page must not follow it
e2e_keys C-j
e2e_wait "Error: RECORD NOT AVAILABLE Changing MOK"
e2e_wait "changed by another program since you opened it"
e2e_keys Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "AAB SAVED FIRST BY TWO" 3
[ -z "$(e2e_screen | grep -F "ZZZ LOST")" ] || e2e_fail "the refused change shows"
e2e_pass "a change from a record changed meanwhile is refused, and the other version shows"

# Out of both, and the database holds the one change that was saved.
t2_keys Escape
sleep 0.3
t2_wait "RECORDS :"
t2_keys Escape
sleep 0.3
t2_wait "Press ENTER to continue"
t2_keys Escape
t2_wait "$E2E_PROMPT"
e2e_esc
e2e_quit
saved=$("$PROMAVEN" --database "$DB" export 2>/dev/null | grep -c "AAB SAVED FIRST BY TWO" || true)
[ "$saved" = 1 ] || e2e_fail "the saved change is not in the database once"
"$PROMAVEN" --database "$DB" check 2>/dev/null || e2e_fail "check failed"
e2e_pass "both terminals left; the database holds the saved change"

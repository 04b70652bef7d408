#!/usr/bin/env bash
# Another program's changes reach a program waiting at the menu or a browse without a key:
# its RECORDS follows every import and delete made elsewhere, and the browse's page shows a
# change, an add and a delete made in a second program, the bar staying on its record (on the
# next one when its own is deleted). On a server of this test's own.
#   live.sh PROMAVEN SOURCE_DIR
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1"
e2e_own_server "$2"
held() { psql "$DB" -Atc "SELECT records FROM mok_meta"; }

e2e_start
e2e_run "$PROMAVEN --database \"\$DB\""
e2e_wait "Press ENTER to continue"
e2e_keys Enter
e2e_wait "RECORDS :"
count=$(held)
shown() { e2e_row 4 43 10 | tr -d ' '; }
# A bounded wait (a second, with slack for a loaded machine) for the menu to show COUNT.
wait_count() {
  local deadline=$((SECONDS + 10))
  while [ "$(shown)" != "$1" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the menu's RECORDS never showed $1"
    sleep 0.05
  done
}
wait_count "$count"

# No key is pressed from here on.
head -3 "$(dirname "$0")/../e2e/records.csv" > "$E2E_DIR/two.csv"
"$PROMAVEN" --database "$DB" import "$E2E_DIR/two.csv" >/dev/null 2>&1 || e2e_fail "import of two"
[ "$(held)" = $((count + 2)) ] || e2e_fail "the import did not add two"
wait_count $((count + 2))
e2e_pass "an import elsewhere shows in the menu's RECORDS without a key"

# A second program deletes a record: the first's menu shows one fewer, still without a key.
t2_browse
t2_keys DC
t2_wait "Press Enter to Delete"
t2_keys Enter
t2_wait "PROMAVEN DATABASE BY PRODUCT"
wait_count $((count + 1))
e2e_pass "a delete in another program shows in the menu's RECORDS without a key"

# The browse's RECORDS follows too: another import, the second terminal untouched.
"$PROMAVEN" --database "$DB" import "$E2E_DIR/two.csv" >/dev/null 2>&1 || e2e_fail "import of two"
deadline=$((SECONDS + 10))
until [ "$(t2_row 3 3 15)" = "$(printf 'RECORDS:%7d' $((count + 3)))" ]; do
  [ $SECONDS -lt $deadline ] || e2e_fail "the browse's RECORDS never showed $((count + 3))"
  sleep 0.05
done
wait_count $((count + 3))
e2e_pass "an import elsewhere shows in the browse's RECORDS without a key"

# The browse's rows follow as well, the bar staying on its record. Terminal 1 goes to the
# browse with its bar on the third row; terminal 2 changes that record, adds one above it and
# deletes it, and terminal 1 shows each in turn without a key.
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys Down Down
deadline=$((SECONDS + 10))
until [ "$(e2e_bar)" = 8 ]; do
  [ $SECONDS -lt $deadline ] || e2e_fail "the bar never reached the third row"
  sleep 0.05
done
trimmed() { sed 's/ *$//'; }
third=$(e2e_row 8 3 25 | trimmed)
third_vendor=$(e2e_row 8 35 30 | trimmed)
fourth_vendor=$(e2e_row 9 35 30 | trimmed)
[ -n "$third" ] && [ -n "$fourth_vendor" ] || e2e_fail "the first page is too short"
[ "$(t2_row 8 35 30 | trimmed)" = "$third_vendor" ] || e2e_fail "the terminals show different pages"

# A bounded wait for terminal 1's row ROW to show TEXT from column COL on, with the bar on row
# BAR; says how long it took.
wait_shown() {
  local row=$1 col=$2 text=$3 bar=$4 start=$EPOCHREALTIME
  local deadline=$((SECONDS + 10))
  until [ "$(e2e_row "$row" "$col" "${#text}")" = "$text" ] && [ "$(e2e_bar)" = "$bar" ]; do
    if [ $SECONDS -ge $deadline ]; then
      t2 capture-pane -p -N -t e2e2 | sed 's/^/2|/' >&2
      e2e_fail "row $row never showed '$text' with the bar on row $bar (it is on row $(e2e_bar))"
    fi
    sleep 0.02
  done
  echo "shown $(((${EPOCHREALTIME/./} - ${start/./}) / 1000)) ms after the save"
}

# The change: its toll-free number (field 11 of the form, no key component), then saved.
t2_keys Down Down
t2_keys Enter
t2_wait "Record can be Changed"
for _ in $(seq 10); do t2_keys Enter; done
t2_keys -l 8005559876
t2_wait "(800) 555-9876"
t2_keys C-j
wait_shown 8 66 "(800) 555-9876" 8
e2e_pass "a change in another program shows on the browse page, the bar on its record"

t2_wait "PROMAVEN DATABASE BY PRODUCT"
t2_keys IC
t2_wait "Record will be Added"
# The same product, from a vendor that sorts first: the new record goes just above the bar.
t2_keys -l "$third"
t2_keys Enter Enter Enter
t2_keys -l "AAA ADDED BY TWO"
t2_keys C-j
wait_shown 8 35 "AAA ADDED BY TWO" 9
e2e_expect_row 9 35 "$third_vendor"
e2e_expect_row 9 66 "(800) 555-9876"
e2e_pass "an add above the bar in another program shows, the bar staying on its record"

# Terminal 2's page now starts with its new record: the changed one is on its second row.
t2_wait "PROMAVEN DATABASE BY PRODUCT"
t2_keys Down
sleep 0.3
[ "$(t2_row 7 66 14)" = "(800) 555-9876" ] || e2e_fail "terminal 2 is not on the changed record"
t2_keys DC
t2_wait "Press Enter to Delete"
t2_keys Enter
wait_shown 9 35 "$fourth_vendor" 9
e2e_pass "a delete of the record under the bar in another program moves the bar to the next"

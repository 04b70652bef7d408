#!/usr/bin/env bash
# Another program's changes reach a program waiting at the menu or a browse without a key:
# its RECORDS follows every import and delete made elsewhere, on a server of this test's own.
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

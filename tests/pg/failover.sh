#!/usr/bin/env bash
# The program given a primary and a synchronous hot standby of this test's own
# (host=P,S target_session_attrs=read-write): the primary stops while a change typed in the
# form is saved; the program says it waits, and once the standby is promoted the save is made
# there, once, the browse shows it and pages on.
#   failover.sh PROMAVEN SOURCE_DIR
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1"
source "$(dirname "$0")/pair.sh"
pg_pair "$2" sync
DB="host=$(cat "$PDIR/socketdir"),$(cat "$SDIR/socketdir") port=5432,5432 user=postgres"
DB+=" dbname=postgres target_session_attrs=read-write"
NEW=$STANDBY
export DB

pg_browse
first=$(e2e_row 6 3 25)

# A change typed in the form, saved while the primary is down: made on the new primary.
e2e_keys Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAA SAVED ACROSS FAILOVER"
down_at=$(date +%s%N)
"$SCRIPT" down "$PDIR"
e2e_keys C-j
e2e_wait "The server at $(cat "$PDIR/socketdir") is not answering"
sleep 1
"$SCRIPT" promote "$SDIR" || e2e_fail "the standby was not promoted"
promoted=$((($(date +%s%N) - down_at) / 1000000))
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
answered=$((($(date +%s%N) - down_at) / 1000000))
e2e_wait_gone "is not answering"
e2e_wait_row 6 "AAA SAVED ACROSS FAILOVER" 3
[ "$(psql "$NEW" -Atc "SELECT pg_is_in_recovery()")" = f ] || e2e_fail "the standby is no primary"
[ "$("$PROMAVEN" --database "$NEW" export 2>/dev/null | grep -c "AAA SAVED ACROSS FAILOVER")" = 1 ] ||
  e2e_fail "the change is not on the new primary once"
e2e_pass "a save made while the primary is down is made on the promoted standby (from the loss: promoted after $promoted ms, saved after $answered ms)"

# Paging goes on there.
e2e_keys PageDown
sleep 0.3
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
[ "$(e2e_row 6 3 25)" != "$first" ] || e2e_fail "PgDn did not page on the new primary"
e2e_esc
e2e_quit
e2e_pass "the browse pages on the new primary and the program ends as usual"

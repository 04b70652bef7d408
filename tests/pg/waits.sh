#!/usr/bin/env bash
# A server that goes away under a browse and a form, on a server of this test's own: the
# program shows that it waits, keeps what was typed and goes on when the server is back; a
# wait given up with Ctrl-Esc leaves the form with its typing, or the browse for the menu; a
# backend that stops answering is given up within a second and the keys typed meanwhile are
# not acted on; an import under way makes nobody's reads wait. The program and a tool started
# while the server is down wait for it too.
#   waits.sh PROMAVEN SOURCE_DIR
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1"
e2e_own_server "$2"
saved() { "$PROMAVEN" --database "$DB" export 2>/dev/null | grep -c "$1" || true; }

e2e_start
e2e_browse '--database "$DB"'
first=$(e2e_row 6 3 25)

# The server stopped under the browse: PgDn waits, saying so, and shows the next page once
# the server is back.
"$SCRIPT" down "$SDIR"
e2e_keys PageDown
e2e_wait "is not answering - retrying; Ctrl-Esc to give up"
sleep 1
"$SCRIPT" up "$SDIR"
e2e_wait_gone "is not answering"
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
[ "$(e2e_row 6 3 25)" != "$first" ] || e2e_fail "PgDn did not go on after the wait"
e2e_pass "a browse waits out a stopped server and goes on"

# A change typed in the form, saved while the server is down: saved once it is back.
e2e_keys Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAA TYPED WHILE DOWN"
"$SCRIPT" down "$SDIR"
e2e_keys C-j
e2e_wait "is not answering"
sleep 1
"$SCRIPT" up "$SDIR"
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "AAA TYPED WHILE DOWN" 3
[ "$(saved "AAA TYPED WHILE DOWN")" = 1 ] || e2e_fail "the change is not saved once"
e2e_pass "a save made while the server is down is made when it is back"

# The same, given up with Ctrl-Esc: the form is still there with the typing; saved later.
e2e_keys Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAB KEPT THROUGH GIVE-UP"
"$SCRIPT" down "$SDIR"
e2e_keys C-j
e2e_wait "is not answering"
e2e_keys 'C-]'
e2e_wait_gone "is not answering"
e2e_wait "Record can be Changed"
e2e_wait_row 5 "AAB KEPT THROUGH GIVE-UP" 13
"$SCRIPT" up "$SDIR"
e2e_keys C-j
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "AAB KEPT THROUGH GIVE-UP" 3
[ "$(saved "AAB KEPT THROUGH GIVE-UP")" = 1 ] || e2e_fail "the kept change is not saved once"
e2e_pass "a save given up keeps the form and its typing; saved again, it is made"

# The program's backend stopped (SIGSTOP: not even a cancel reaches it): PgDn waits, the keys
# typed meanwhile are dropped, and Ctrl-Esc brings back the menu within a second.
pid=$(psql "$DB" -Atc "SELECT pid FROM pg_stat_activity WHERE application_name = 'promaven'")
[ -n "$pid" ] || e2e_fail "no session named promaven"
kill -STOP "$pid"
e2e_keys PageDown
e2e_wait "Waiting for the server"
e2e_esc
e2e_esc
start=$(date +%s%N)
e2e_keys 'C-]'
e2e_wait "RECORDS :"
took=$((($(date +%s%N) - start) / 1000000))
kill -CONT "$pid"
[ "$took" -lt 1500 ] || e2e_fail "giving up took $took ms"
sleep 0.5
e2e_wait "RECORDS :"  # the two Escs typed during the wait would have left the menu
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "AAB KEPT THROUGH GIVE-UP" 3
e2e_pass "a stopped backend is given up within a second (${took} ms); no key typed meanwhile acted on"

# An import under way, its first rows on the server and its transaction open while the rest
# of its CSV is still to come through a FIFO: the browse pages and a record is changed as if
# nothing were running; an add waits for the import, saying so, and Ctrl-Esc keeps the form
# with its typing; once the import is done the add is made.
waiting() {
  if e2e_screen | grep -qF "Waiting for the server"; then e2e_fail "$1 waited for the import"; fi
}
mkfifo "$E2E_DIR/rows.fifo"
"$PROMAVEN" --database "$DB" import - <"$E2E_DIR/rows.fifo" >"$E2E_DIR/import.out" 2>&1 &
importer=$!
exec 7>"$E2E_DIR/rows.fifo"
{ echo "PRODUCT,VENDOR"; seq -f "ZZ IMPORTED %05g,IMPORTER" 1 15000; } >&7
for _ in $(seq 200); do
  [ "$(psql "$DB" -Atc "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY mok%'")" = 1 ] && break
  sleep 0.05
done
[ "$(psql "$DB" -Atc "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY mok%'")" = 1 ] ||
  e2e_fail "the import did not start sending its rows"
e2e_keys PageDown
e2e_wait_gone "AAB KEPT THROUGH GIVE-UP"
waiting "PgDn"
e2e_keys PageUp
e2e_wait_row 6 "AAB KEPT THROUGH GIVE-UP" 3
waiting "PgUp"
e2e_keys Down Enter
e2e_wait "Record can be Changed"
e2e_keys Home
e2e_keys -l "AAA CHANGED MEANWHILE"
e2e_keys C-j
e2e_wait_row 6 "AAA CHANGED MEANWHILE" 3
e2e_expect_row 7 3 "AAB KEPT THROUGH GIVE-UP"
waiting "a change"
e2e_keys IC
e2e_wait "Record will be Added"
e2e_keys -l "AAC ADDED MEANWHILE"
e2e_keys C-j
e2e_wait "Waiting for the server"
e2e_keys 'C-]'
e2e_wait_gone "Waiting for the server"
e2e_wait "Record will be Added"
e2e_wait_row 5 "AAC ADDED MEANWHILE" 13
[ "$(saved "AAC ADDED MEANWHILE")" = 0 ] || e2e_fail "the add given up was made"
exec 7>&-
wait "$importer" || e2e_fail "the import failed: $(cat "$E2E_DIR/import.out")"
grep -q "imported 15000 records" "$E2E_DIR/import.out" || e2e_fail "$(cat "$E2E_DIR/import.out")"
e2e_keys C-j
e2e_wait_row 6 "AAC ADDED MEANWHILE" 3
[ "$(saved "AAC ADDED MEANWHILE")" = 1 ] || e2e_fail "the kept add is not saved once"
e2e_pass "beside an import the browse and a change go on; an add waits, shown, and keeps its typing"

e2e_esc
e2e_quit

# The program started while the server is down: its open waits, saying so, and the title comes
# once the server is back. Given up with Ctrl-Esc, the open stops as a failed open always did.
"$SCRIPT" down "$SDIR"
e2e_run "$PROMAVEN --database \"\$DB\""
e2e_wait "is not answering - retrying; Ctrl-Esc to give up"
sleep 1
"$SCRIPT" up "$SDIR"
e2e_wait "Press ENTER to continue"
e2e_esc
e2e_wait_exit 0
e2e_pass "the program's first open waits out a server that is down"
"$SCRIPT" down "$SDIR"
e2e_keys C-l
e2e_run "$PROMAVEN --database \"\$DB\""
e2e_wait "is not answering"
e2e_keys 'C-]'
e2e_wait "Cannot Open MOK - Error: INVALID DRIVE"
e2e_esc
e2e_wait_exit 1
e2e_wait "gave up waiting for the server (last: "
e2e_pass "a first open given up with Ctrl-Esc stops with Cannot Open MOK and ends with 1"

# A tool started while the server is down says so in one line and goes on once it is back;
# SIGTERM ends one that waits at once.
{ head -1 "$E2E_DEMO"; echo "ZZZ LATE IMPORT,A,DESK,LATE CO.,,,,,,,,,,,,,,,N,N,,"; } >"$E2E_DIR/late.csv"
"$PROMAVEN" --database "$DB" import "$E2E_DIR/late.csv" 2>"$E2E_DIR/late.err" &
tool=$!
for _ in $(seq 100); do grep -q "not answering" "$E2E_DIR/late.err" && break; sleep 0.1; done
"$SCRIPT" up "$SDIR"
wait "$tool" || e2e_fail "the import that waited failed: $(cat "$E2E_DIR/late.err")"
[ "$(grep -c "is not answering - retrying for up to 2 minutes; Ctrl-C to give up" "$E2E_DIR/late.err")" = 1 ] ||
  e2e_fail "the import did not say once that it waits: $(cat "$E2E_DIR/late.err")"
[ "$(saved "ZZZ LATE IMPORT")" = 1 ] || e2e_fail "the import that waited is not saved once"
"$SCRIPT" down "$SDIR"
"$PROMAVEN" --database "$DB" check 2>"$E2E_DIR/term.err" &
tool=$!
for _ in $(seq 100); do grep -q "not answering" "$E2E_DIR/term.err" && break; sleep 0.1; done
start=$(date +%s%N)
kill -TERM "$tool"
status=0
wait "$tool" || status=$?
took=$((($(date +%s%N) - start) / 1000000))
"$SCRIPT" up "$SDIR"
[ "$status" = 143 ] || e2e_fail "a waiting check ended by SIGTERM gave $status"
[ "$took" -lt 1000 ] || e2e_fail "SIGTERM took $took ms"
e2e_pass "a tool waits out a server that is down, saying so once; SIGTERM ends the wait (${took} ms)"

# A server that asks for a password none of libpq's sources has: the program asks on the
# terminal without echo, before it takes the screen, and the tools do the same.
hba=$(psql "$DB" -Atc "SHOW hba_file")
psql -q "$DB" -c "CREATE ROLE clerk LOGIN PASSWORD 'Zq9-typed-here';
  GRANT ALL ON ALL TABLES IN SCHEMA public TO clerk;
  COPY (VALUES ('local all postgres trust'), ('local all all scram-sha-256')) TO '$hba';
  SELECT pg_reload_conf();" >/dev/null || e2e_fail "cannot ask for passwords"
e2e_run "HOME=\$PWD PGPASSFILE= $PROMAVEN --database \"\$DB user=clerk\""
e2e_wait "Password for"
e2e_keys -l "Zq9-typed-here"
e2e_keys Enter
e2e_wait "Press ENTER to continue"
e2e_esc
e2e_wait_exit 0
e2e_keys C-l
e2e_wait_gone "Password for"
e2e_run "HOME=\$PWD PGPASSFILE= $PROMAVEN --database \"\$DB user=clerk\" export | grep -c KEPT; echo exit=\$?"
e2e_wait "Password for"
e2e_keys -l "Zq9-typed-here"
e2e_keys Enter
e2e_wait "exit=0"
e2e_screen | grep -q "Zq9" && e2e_fail "the password was echoed"
e2e_pass "the program and its tools ask for the password on the terminal, without echo"

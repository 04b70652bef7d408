# Sourced by the journeys on a primary and a hot standby of their own, after e2e/lib.sh.
#   pg_pair SOURCE_DIR [sync]  starts a primary (PDIR) holding the demo directory and a hot
#                              standby of it (SDIR), both stopped on exit; PRIMARY and STANDBY
#                              are their connection strings
#   pg_browse                  the program on $DB, from the shell to the browse by product
pg_pair() {
  SCRIPT="$1/scripts/pg-server.sh"
  PDIR="$E2E_DIR/primary"
  SDIR="$E2E_DIR/standby"
  "$SCRIPT" start "$PDIR" >/dev/null || e2e_fail "the private primary did not start"
  trap '"$SCRIPT" stop "$SDIR"; "$SCRIPT" stop "$PDIR"; e2e_cleanup' EXIT
  PRIMARY=$(cat "$PDIR/conninfo")
  "$PROMAVEN" --database "$PRIMARY" create 2>/dev/null || e2e_fail "create on the primary failed"
  "$PROMAVEN" --database "$PRIMARY" import "$E2E_DEMO" 2>/dev/null || e2e_fail "import failed"
  "$SCRIPT" standby "$SDIR" "$PDIR" ${2:-} >/dev/null || e2e_fail "the standby did not start"
  STANDBY=$(cat "$SDIR/conninfo")
}

pg_browse() {
  e2e_start
  e2e_browse '--database "$DB"'
}

#!/usr/bin/env bash
# The pg_auto_failover drill: a formation of its own (a monitor and two nodes, synchronous
# replication, all on 127.0.0.1 ports and Unix sockets in private directories), programs adding
# records through the URI `pg_autoctl show uri` gives, the primary's postgres killed (SIGKILL)
# while they work, and afterwards every record an import reported saved looked for on the new
# primary. Prints the figures: seconds from the kill to the next import answered, imports
# reported saved, their records present. Exit status 1 when anything was lost or the formation
# could not be made.
#
#   scripts/autofail-drill.sh PROMAVEN_BINARY
#
# Settings (environment): WORKERS=4 programs importing at once, AFTER=20 seconds they go on
# after the failover, DRILL_LIMIT=240 seconds for the whole drill.
set -euo pipefail
bin=$(realpath "${1:?usage: autofail-drill.sh PROMAVEN_BINARY}")
WORKERS=${WORKERS:-4}
AFTER=${AFTER:-20}
DRILL_LIMIT=${DRILL_LIMIT:-240}
pgctl=""
for v in 17 16 15; do
  if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then pgctl=/usr/lib/postgresql/$v/bin/pg_ctl; break; fi
done
command -v pg_autoctl >/dev/null || { echo "drill: pg_autoctl is missing (postgresql-15-auto-failover)" >&2; exit 1; }
[ -n "$pgctl" ] || { echo "drill: no PostgreSQL server found" >&2; exit 1; }

base=$(mktemp -d /tmp/pm-paf.XXXXXX)
mkdir -p "$base/sock" "$base/home" "$base/work"
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then owner=postgres; chown -R postgres: "$base"; fi
# pg_autoctl keeps its state under HOME/XDG directories: they are the drill's own too.
as_owner() {
  local e=(env HOME="$base/home" XDG_CONFIG_HOME="$base/home/config" XDG_DATA_HOME="$base/home/data"
           XDG_RUNTIME_DIR="$base/home/run" PG_REGRESS_SOCK_DIR="$base/sock" PGHOST="$base/sock")
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid postgres --regid postgres --init-groups "${e[@]}" "$@"
  else
    "${e[@]}" "$@"
  fi
}
pids=()
cleanup() {
  for d in n2 n1 monitor; do
    [ -d "$base/$d" ] && as_owner pg_autoctl stop --pgdata "$base/$d" --immediate >/dev/null 2>&1 || true
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 1
  for d in n2 n1 monitor; do  # a postgres whose pg_autoctl went first
    if [ -f "$base/$d/postmaster.pid" ]; then kill -9 "$(head -1 "$base/$d/postmaster.pid")" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT
fail() { echo "drill: $*" >&2; for l in "$base"/*.log; do echo "--- $l" >&2; tail -15 "$l" >&2; done; exit 1; }

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    ss -Htan "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
common=(--pgctl "$pgctl" --hostname 127.0.0.1 --auth trust --ssl-mode disable --no-ssl)
start=$SECONDS
as_owner pg_autoctl create monitor --pgdata "$base/monitor" --pgport "$(free_port)" "${common[@]}" \
  >"$base/create-monitor.log" 2>&1 || fail "the monitor could not be made"
# The monitor would listen on every address: only on 127.0.0.1, like the nodes (--listen).
as_owner pg_autoctl config set --pgdata "$base/monitor" postgresql.listen_addresses 127.0.0.1 \
  >>"$base/create-monitor.log" 2>&1 || fail "the monitor's listen address could not be set"
as_owner pg_autoctl run --pgdata "$base/monitor" >"$base/monitor.log" 2>&1 &
pids+=($!)
monitor=""
for _ in $(seq 60); do
  monitor=$(as_owner pg_autoctl show uri --pgdata "$base/monitor" --formation monitor 2>/dev/null) && break
  sleep 1
done
[ -n "$monitor" ] || fail "the monitor did not start"

state() { as_owner pg_autoctl show state --pgdata "$base/monitor" 2>/dev/null; }
# Waits until the formation shows a primary and a secondary, both reported as assigned.
wait_pair() {
  local i
  for i in $(seq "$1"); do
    if state | awk -F'|' 'NR>2 { gsub(/ /,""); r[$6 "/" $7]++ } END { exit !(r["primary/primary"]==1 && r["secondary/secondary"]==1) }'; then
      return 0
    fi
    sleep 1
  done
  return 1
}
for n in 1 2; do
  as_owner pg_autoctl create postgres --pgdata "$base/n$n" --pgport "$(free_port)" --name "node$n" \
    --listen 127.0.0.1 --monitor "$monitor" "${common[@]}" >"$base/create-n$n.log" 2>&1 || fail "node $n could not be made"
  as_owner pg_autoctl run --pgdata "$base/n$n" >"$base/n$n.log" 2>&1 &
  pids+=($!)
  if [ "$n" -eq 1 ]; then
    for _ in $(seq 60); do state | grep -q '| *single *| *single' && break; sleep 1; done
  fi
done
wait_pair 120 || { state >&2; fail "the formation did not reach primary + secondary"; }
uri=$(as_owner pg_autoctl show uri --pgdata "$base/monitor" --formation default)
echo "formation up in $((SECONDS - start)) s; its URI: $uri"
# The data directory of the node the monitor reports as primary (node1 is $base/n1).
primary_dir() { state | awk -F'|' -v b="$base" 'NR>2 { gsub(/ /,""); if ($6=="primary") print b "/n" substr($1, 5) }'; }
sync=$(as_owner psql -At -h "$base/sock" -p "$(as_owner pg_autoctl config get --pgdata "$base/n1" postgresql.port)" \
         -d postgres -c "SHOW synchronous_standby_names")
echo "synchronous_standby_names on node1: $sync"
[ -n "$sync" ] || fail "replication is not synchronous"

# The URI names no user: the drill's programs connect as the server's owner.
db="$uri&user=postgres"
cd "$base/work"
"$bin" --database "$db" create >/dev/null 2>"$base/create-db.log" || fail "promaven create failed"

# Each worker imports small files of records with names of its own until told to stop; a file
# whose import exited 0 is written to saved-W with the time it was answered.
worker() {
  local w=$1 i=0
  while [ ! -e "$base/work/stop" ]; do
    i=$((i + 1))
    { echo VENDOR,PRODUCT; for r in 1 2 3; do echo "DRILL W$w I$i R$r,CAPS"; done; } >"w$w.csv"
    local began rc=0
    began=$(date +%s.%N)
    "$bin" --database "$db" import "w$w.csv" >/dev/null 2>>"w$w.err" || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "$i $began $(date +%s.%N)" >>"saved-$w"
    else
      echo "$i $began $(date +%s.%N) $rc" >>"refused-$w"
    fi
  done
}
for w in $(seq "$WORKERS"); do worker "$w" & pids+=($!); done
sleep 5
old=$(primary_dir)
[ -n "$old" ] || fail "no primary to kill"
pgpid=$(head -1 "$old/postmaster.pid")
kill -9 "$pgpid"
killed=$(date +%s.%N)
echo "killed postgres $pgpid of $(basename "$old") at $(date -u +%T)"
promoted=""
until [ -n "$promoted" ]; do
  now=$(primary_dir)
  [ "$(printf '%s\n' "$now" | grep -c .)" -eq 1 ] && [ "$now" != "$old" ] && promoted=$(date +%s.%N)
  [ $((SECONDS - start)) -lt "$DRILL_LIMIT" ] || fail "no standby was promoted within the drill's limit"
  sleep 0.5
done
sleep "$AFTER"
touch "$base/work/stop"
for p in "${pids[@]:3}"; do wait "$p" || true; done

saved=$(cat saved-* 2>/dev/null | wc -l)
refused=$(cat refused-* 2>/dev/null | wc -l)
"$bin" --database "$db" export all.csv 2>"$base/export.log" || fail "export after the failover failed"
for w in $(seq "$WORKERS"); do
  [ -f "saved-$w" ] && awk -v w="$w" '{ for (r = 1; r <= 3; r++) print "DRILL W" w " I" $1 " R" r }' "saved-$w"
done | sort >expected.txt
grep -o 'DRILL W[0-9]* I[0-9]* R[0-9]' all.csv | sort -u >present.txt
missing=$(comm -23 expected.txt present.txt | wc -l)
present=$(wc -l <present.txt)
# The first import begun after the kill that was answered saved: when it was answered.
after_kill=$(cat saved-* | awk -v k="$killed" '$2 > k && (m == "" || $3 < m) { m = $3 } END { print m }')
"$bin" --database "$db" check >"$base/check.log" 2>&1 || fail "check after the failover found faults"
echo "promoted $(awk -v a="$promoted" -v b="$killed" 'BEGIN { printf "%.1f", a - b }') s after the kill"
[ -n "$after_kill" ] || fail "no import was answered after the failover"
echo "first import begun after the kill answered $(awk -v a="$after_kill" -v b="$killed" 'BEGIN { printf "%.1f", a - b }') s after the kill"
# The longest time in which no program had an import answered, from the kill on.
gap=$(cat saved-* | awk '{ print $3 }' | sort -n |
      awk -v k="$killed" 'BEGIN { last = k; max = 0 } $1 > k { if ($1 - last > max) max = $1 - last; last = $1 } END { printf "%.1f", max }')
echo "longest pause without an import answered, from the kill on: $gap s"
echo "imports reported saved: $saved ($((saved * 3)) records), refused: $refused; drill records present: $present; missing: $missing"
echo "refusals by exit status: $(cat refused-* 2>/dev/null | awk '{ n[$4]++ } END { for (c in n) printf "%s: %d  ", c, n[c] }')"
echo "their words: $(sed 's/^promaven: cannot open [^ ]*: //' w*.err 2>/dev/null | sort | uniq -c | sort -rn | head -3 | cut -c1-200 | tr '\n' ';')"
echo "formation afterwards:"; state
echo "drill took $((SECONDS - start)) s"
[ "$missing" -eq 0 ] || fail "$missing records reported saved are missing"

#!/usr/bin/env bash
# The pg_auto_failover drill: a formation of its own (a monitor and two nodes, synchronous
# replication, all on 127.0.0.1 ports and Unix sockets in private directories), programs adding
# records through the URI `pg_autoctl show uri` gives, and one program in a terminal (tmux, a
# socket of its own) with a change typed in its form. The primary is lost while they work, the
# form saved at that moment, and afterwards every record an import reported saved, and the
# saved change, looked for on the new primary. Prints the figures: seconds from the loss to
# the promotion, to the next import answered and to the form's save answered; imports reported
# saved and refused, their records present. Exit status 1 when anything was lost or the
# formation could not be made.
#
#   scripts/autofail-drill.sh PROMAVEN_BINARY
#
# Settings (environment): MODE=kill loses the primary by SIGKILL of its postgres (its
# pg_autoctl starts it again at once, so writes come back before the monitor has failed over),
# MODE=down by stopping the node's pg_autoctl and postgres at once (a host that stays away: the
# monitor has to promote the standby); WORKERS=4 programs importing at once, AFTER=20 seconds
# they go on after the failover, DRILL_LIMIT=240 seconds for the drill up to the promotion.
set -euo pipefail
bin=$(realpath "${1:?usage: autofail-drill.sh PROMAVEN_BINARY}")
MODE=${MODE:-kill}
case "$MODE" in kill|down) ;; *) echo "drill: MODE is kill or down" >&2; exit 2;; esac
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
# The program in a terminal: a tmux server of the drill's own.
tmux_sock="pm-drill-$$-$RANDOM"
term() { tmux -L "$tmux_sock" -f /dev/null "$@"; }
screen_has() { term capture-pane -p -t drill 2>/dev/null | grep -qF -- "$1"; }
# term_wait TEXT SECONDS: until TEXT is on the program's screen; false when it never came.
term_wait() {
  local deadline=$((SECONDS + $2))
  until screen_has "$1"; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
cleanup() {
  term kill-server >/dev/null 2>&1 || true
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
trap 'echo "drill: a step failed at line $LINENO" >&2' ERR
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
# The data directory of the node the monitor has as primary, taking changes (node1 is $base/n1):
# reported and assigned primary, or wait_primary (a primary whose standby is gone).
primary_dir() {
  state | awk -F'|' -v b="$base" 'NR>2 { gsub(/ /,""); if ($6==$7 && ($6=="primary" || $6=="wait_primary")) print b "/n" substr($1, 5) }'
}
sync=$(as_owner psql -At -h "$base/sock" -p "$(as_owner pg_autoctl config get --pgdata "$base/n1" postgresql.port)" \
         -d postgres -c "SHOW synchronous_standby_names")
echo "synchronous_standby_names on node1: $sync; synchronous_commit: $(as_owner psql -At -h "$base/sock" -p "$(as_owner pg_autoctl config get --pgdata "$base/n1" postgresql.port)" -d postgres -c "SHOW synchronous_commit")"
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
# The program, from the title to the form of the first record by product, a change typed.
typed="AAA SAVED IN FAILOVER"
term new-session -d -s drill -x 80 -y 25 -c "$base/work" \
  env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c '"$0" --database "$1" 2>program.err; echo "program ended: $?"' "$bin" "$db"
term set-option -t drill remain-on-exit on >/dev/null
term_wait "Press ENTER to continue" 30 || fail "the program did not show its title"
term send-keys -t drill Enter
term_wait "RECORDS :" 10 || fail "the program did not show its menu"
term send-keys -t drill a Enter
term_wait "PROMAVEN DATABASE BY PRODUCT" 10 || fail "the program did not show the browse"
term send-keys -t drill Enter
term_wait "Record can be Changed" 10 || fail "the program did not show the form"
term send-keys -t drill Home
term send-keys -t drill -l "$typed"
sleep 0.5
old=$(primary_dir)
[ -n "$old" ] || fail "no primary to lose"
pgpid=$(head -1 "$old/postmaster.pid")
if [ "$MODE" = kill ]; then
  kill -9 "$pgpid"
  lost=$(date +%s.%N)
  echo "killed postgres $pgpid of $(basename "$old") at $(date -u +%T)"
else
  as_owner pg_autoctl stop --pgdata "$old" --immediate >/dev/null 2>&1 ||
    fail "the node's pg_autoctl could not be stopped"
  lost=$(date +%s.%N)
  echo "stopped pg_autoctl and postgres of $(basename "$old") at $(date -u +%T)"
fi
# The form saved at the loss: the program waits, saying so, and the browse comes back once the
# save is made. A save whose connection went in flight may end in the stop that says the record
# does not hold the change (the form kept): then the user saves again, as the stop says.
term send-keys -t drill C-j || fail "the program is gone"
(
  notice=no again=no
  for _ in $(seq 100); do
    if screen_has "is not answering"; then notice=yes; break; fi
    screen_has "PROMAVEN DATABASE BY PRODUCT" && break
    sleep 0.05
  done
  deadline=$((SECONDS + 200))
  until screen_has "PROMAVEN DATABASE BY PRODUCT" || [ $SECONDS -ge $deadline ]; do
    if screen_has "What you typed is still in the form"; then
      again=yes
      term send-keys -t drill Enter
      term_wait "Record can be Changed" 10 && ! screen_has "What you typed" && term send-keys -t drill C-j
    fi
    sleep 0.1
  done
  if screen_has "PROMAVEN DATABASE BY PRODUCT"; then
    echo "$(date +%s.%N) $notice $again" >"$base/work/form-answered"
    for n in 1 2; do
      port=$(as_owner pg_autoctl config get --pgdata "$base/n$n" postgresql.port)
      echo "node$n right after the save: $(as_owner psql -At -h 127.0.0.1 -p "$port" -d postgres -c "SELECT pg_is_in_recovery(), count(*) FILTER (WHERE product = '$typed') FROM mok_fields" 2>&1 | head -1)"
    done >"$base/work/form-nodes"
  fi
  { term capture-pane -p -t drill; cat "$base/work/program.err"; } >"$base/work/form-screen"
) &
form=$!
promoted=""
until [ -n "$promoted" ]; do
  now=$(primary_dir || true)  # the monitor may not answer for a moment
  [ "$(printf '%s\n' "$now" | grep -c .)" -eq 1 ] && [ "$now" != "$old" ] && promoted=$(date +%s.%N)
  [ $((SECONDS - start)) -lt "$DRILL_LIMIT" ] || fail "no standby was promoted within the drill's limit"
  sleep 0.5
done
sleep "$AFTER"
wait "$form" || true
touch "$base/work/stop"
for p in "${pids[@]:3}"; do wait "$p" || true; done

saved=$(cat saved-* 2>/dev/null | wc -l || true)
refused=$(cat refused-* 2>/dev/null | wc -l || true)  # none, often, now that the first open waits
"$bin" --database "$db" export all.csv 2>"$base/export.log" || fail "export after the failover failed"
for w in $(seq "$WORKERS"); do
  [ -f "saved-$w" ] && awk -v w="$w" '{ for (r = 1; r <= 3; r++) print "DRILL W" w " I" $1 " R" r }' "saved-$w"
done | sort >expected.txt
grep -o 'DRILL W[0-9]* I[0-9]* R[0-9]' all.csv | sort -u >present.txt
missing=$(comm -23 expected.txt present.txt | wc -l)
present=$(wc -l <present.txt)
# The first import begun after the loss that was answered saved: when it was answered.
after_kill=$(cat saved-* | awk -v k="$lost" '$2 > k && (m == "" || $3 < m) { m = $3 } END { print m }')
"$bin" --database "$db" check >"$base/check.log" 2>&1 || fail "check after the failover found faults"
since() { awk -v a="$1" -v b="$lost" 'BEGIN { printf "%.1f", a - b }'; }
echo "promoted $(since "$promoted") s after the loss ($MODE)"
[ -n "$after_kill" ] || fail "no import was answered after the failover"
echo "first import begun after the loss answered $(since "$after_kill") s after the loss"
# The longest time in which no program had an import answered, from the loss on.
gap=$(cat saved-* | awk '{ print $3 }' | sort -n |
      awk -v k="$lost" 'BEGIN { last = k; max = 0 } $1 > k { if ($1 - last > max) max = $1 - last; last = $1 } END { printf "%.1f", max }')
echo "longest pause without an import answered, from the loss on: $gap s"
form_ok=1
if [ -f form-answered ]; then
  read -r answered notice again <form-answered
  echo "form save answered $(since "$answered") s after the loss (the notice shown: $notice; saved again after a stop: $again); the change present: $(grep -c "$typed" all.csv || true)"
  [ "$(grep -c "$typed" all.csv || true)" = 1 ] || form_ok=0
else
  echo "--- the program's screen:" >&2
  cat form-screen >&2 || true
  form_ok=2
fi
echo "imports reported saved: $saved ($((saved * 3)) records), refused: $refused; drill records present: $present; missing: $missing"
echo "refusals by exit status: $(cat refused-* 2>/dev/null | awk '{ n[$4]++ } END { for (c in n) printf "%s: %d  ", c, n[c] }')"
echo "their words: $(sed 's/^promaven: cannot open [^ ]*: //' w*.err 2>/dev/null | sort | uniq -c | sort -rn | head -3 | cut -c1-200 | tr '\n' ';')"
echo "formation afterwards:"; state
for n in 1 2; do
  port=$(as_owner pg_autoctl config get --pgdata "$base/n$n" postgresql.port)
  echo "node$n: $(as_owner psql -At -h 127.0.0.1 -p "$port" -d postgres -c "SELECT CASE WHEN pg_is_in_recovery() THEN 'standby' ELSE 'primary' END, count(*) FILTER (WHERE product = '$typed'), count(*) FROM mok_fields" 2>&1 | head -1)"
done
echo "drill took $((SECONDS - start)) s"
[ "$missing" -eq 0 ] || fail "$missing records reported saved are missing"
if [ "$form_ok" = 0 ]; then
  echo "--- the program's screen when its save was answered:" >&2
  cat form-screen form-nodes >&2 || true
  fail "the change the form saved is not on the new primary once"
fi
[ "$form_ok" != 2 ] || fail "the form's save was never answered"

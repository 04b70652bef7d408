#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and the benchmarks.
#
#   pg-server.sh start DIR   makes a cluster and starts it; prints the connection string (also
#                            written to DIR/conninfo)
#   pg-server.sh stop DIR    stops the server started for DIR and removes everything it made
#   pg-server.sh restart DIR stops it (fast) and starts it again on the same data
#   pg-server.sh down DIR    stops it (fast), keeping its data; `up DIR` starts it again
#   pg-server.sh standby DIR PRIMARY_DIR [sync]
#                            makes a hot standby of the server started for PRIMARY_DIR
#                            (pg_basebackup -R) and starts it; with `sync` the primary waits
#                            for it at every commit. Stopped and removed with `stop DIR`.
#   pg-server.sh promote DIR makes the standby started for DIR a primary
#
# The server listens on a private Unix socket directory only (no TCP port), trusts local
# connections and runs as the postgres user when started by root, since the server refuses to
# run as root. Its data and socket live in fresh directories under /tmp (reachable by that user
# wherever DIR is); DIR keeps only where they are. A server that cannot be started is a failure
# (exit status 1), never a skip.
#
# PROMAVEN_PG_DURABLE=1 keeps the server's durable defaults (fsync, synchronous commit); the
# tests run without them. PROMAVEN_PG_SETTINGS adds lines to the server's configuration at
# start (a test of a full server sets max_connections so).
set -euo pipefail

cmd=${1:?usage: pg-server.sh start|stop|restart|down|up|standby|promote DIR}
dir=${2:?usage: pg-server.sh start|stop|restart|down|up|standby|promote DIR}

bindir=${PROMAVEN_PG_BINDIR:-}
if [ -z "$bindir" ]; then
  for v in 17 16 15; do
    if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then bindir=/usr/lib/postgresql/$v/bin; break; fi
  done
fi
if [ -z "$bindir" ] && command -v pg_ctl >/dev/null; then bindir=$(dirname "$(command -v pg_ctl)"); fi
if [ -z "$bindir" ]; then
  echo "pg-server.sh: no PostgreSQL server found (install postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

home() { cat "$dir/home"; }
socket_dir() { cat "$dir/socketdir"; }

start_server() {
  if ! as_owner "$bindir/pg_ctl" -D "$(home)/data" -l "$(home)/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$(socket_dir)'" start >/dev/null; then
    echo "pg-server.sh: the server did not start; its log:" >&2
    cat "$(home)/server.log" >&2 || true
    exit 1
  fi
}

# Fresh directories for a server's data and its socket (any left from before stopped first).
make_home() {
  if [ -f "$dir/home" ]; then "$0" stop "$dir" || true; fi
  mkdir -p "$dir"
  home=$(mktemp -d /tmp/pm-pgdata.XXXXXX)
  sock=$(mktemp -d /tmp/pm-pg.XXXXXX)
  echo "$home" >"$dir/home"
  echo "$sock" >"$dir/socketdir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$home" "$sock"; fi
}

case "$cmd" in
  start)
    make_home
    if ! as_owner "$bindir/initdb" -D "$home/data" -U postgres --auth=trust -E UTF8 \
        --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1; then
      echo "pg-server.sh: initdb failed:" >&2
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    if [ "${PROMAVEN_PG_DURABLE:-0}" = 1 ]; then
      settings='max_connections = 200\nshared_buffers = 256MB\n'
    else
      settings='fsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 200\nshared_buffers = 128MB\n'
    fi
    # The tests count the statements a browse key press sends.
    settings+="shared_preload_libraries = 'pg_stat_statements'\npg_stat_statements.track = all\n"
    settings+="${PROMAVEN_PG_SETTINGS:-}\n"
    printf "$settings" | as_owner tee -a "$home/data/postgresql.conf" >/dev/null
    start_server
    info="host=$sock port=5432 user=postgres dbname=postgres"
    echo "$info" >"$dir/conninfo"
    echo "$info"
    ;;
  standby)
    primary=${3:?usage: pg-server.sh standby DIR PRIMARY_DIR [sync]}
    make_home
    psock=$(cat "$primary/socketdir")
    name="standby_$(basename "$home" | tr -dc 'a-zA-Z0-9')"
    if ! as_owner "$bindir/pg_basebackup" -h "$psock" -p 5432 -U postgres -D "$home/data" -R -c fast \
        -X stream --no-sync -d "application_name=$name" >"$dir/basebackup.log" 2>&1; then
      echo "pg-server.sh: pg_basebackup failed:" >&2
      cat "$dir/basebackup.log" >&2
      exit 1
    fi
    start_server
    if [ "${4:-}" = sync ]; then
      psql -q -h "$psock" -p 5432 -U postgres -d postgres -v ON_ERROR_STOP=1 \
        -c "ALTER SYSTEM SET synchronous_standby_names = '$name'" -c "SELECT pg_reload_conf()" \
        >/dev/null
    fi
    # Streaming before anyone relies on it.
    for _ in $(seq 200); do
      state=$(psql -Atq -h "$psock" -p 5432 -U postgres -d postgres \
        -c "SELECT state FROM pg_stat_replication WHERE application_name = '$name'" 2>/dev/null)
      [ "$state" = streaming ] && break
      sleep 0.05
    done
    if [ "$state" != streaming ]; then
      echo "pg-server.sh: the standby does not stream; its log:" >&2
      cat "$home/server.log" >&2 || true
      exit 1
    fi
    info="host=$sock port=5432 user=postgres dbname=postgres"
    echo "$info" >"$dir/conninfo"
    echo "$info"
    ;;
  promote)
    as_owner "$bindir/pg_ctl" -D "$(home)/data" -w -t 60 promote >/dev/null
    ;;
  restart)
    as_owner "$bindir/pg_ctl" -D "$(home)/data" -m fast -w stop >/dev/null
    start_server
    ;;
  down)
    as_owner "$bindir/pg_ctl" -D "$(home)/data" -m fast -w stop >/dev/null
    ;;
  up)
    start_server
    ;;
  stop)
    if [ -f "$dir/home" ]; then
      if [ -e "$(home)/data/postmaster.pid" ]; then
        as_owner "$bindir/pg_ctl" -D "$(home)/data" -m fast -w -t 60 stop >/dev/null || true
      fi
      rm -rf "$(home)"
    fi
    if [ -f "$dir/socketdir" ]; then rm -rf "$(socket_dir)"; fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pg-server.sh start|stop|restart|down|up|standby|promote DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and the benchmarks.
#
#   pg-server.sh start DIR   makes a cluster in DIR and starts it; prints the connection string
#                            (also written to DIR/conninfo)
#   pg-server.sh stop DIR    stops the server started in DIR and removes DIR
#   pg-server.sh restart DIR stops it (fast) and starts it again on the same data
#
# PROMAVEN_PG_DURABLE=1 keeps the server's durable defaults (fsync, synchronous commit).
#
# The server listens on a private Unix socket directory only (no TCP port), trusts local
# connections and runs as the postgres user when started by root, since the server refuses to
# run as root. A server that cannot be started is a failure (exit status 1), never a skip.
set -euo pipefail

cmd=${1:?usage: pg-server.sh start|stop|restart DIR}
dir=${2:?usage: pg-server.sh start|stop|restart DIR}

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

socket_dir() { cat "$dir/socketdir"; }

start_server() {
  # Short enough for the socket path limit wherever DIR is.
  if ! as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$(socket_dir)'" start >/dev/null; then
    echo "pg-server.sh: the server did not start; its log:" >&2
    cat "$dir/server.log" >&2 || true
    exit 1
  fi
}

case "$cmd" in
  start)
    if [ -e "$dir/data" ]; then "$0" stop "$dir" || true; fi
    mkdir -p "$dir"
    sock=$(mktemp -d /tmp/pm-pg.XXXXXX)
    echo "$sock" >"$dir/socketdir"
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$dir" "$sock"
      # The postgres user must reach DIR: every directory above it needs search permission.
      p=$dir
      while [ "$p" != / ]; do
        p=$(dirname "$p")
        if ! runuser -u postgres -- test -x "$p"; then
          echo "pg-server.sh: the postgres user cannot reach $p" >&2
          exit 1
        fi
      done
    fi
    if ! as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 \
        --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1; then
      echo "pg-server.sh: initdb failed:" >&2
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    # Tests need no durability across a crash of the machine; PROMAVEN_PG_DURABLE=1 keeps the
    # server's defaults (the benchmarks use that).
    if [ "${PROMAVEN_PG_DURABLE:-0}" = 1 ]; then
      printf 'max_connections = 200\nshared_buffers = 256MB\n' >>"$dir/data/postgresql.conf"
    else
      printf 'fsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 200\nshared_buffers = 128MB\n' >>"$dir/data/postgresql.conf"
    fi
    start_server
    info="host=$sock port=5432 user=postgres dbname=postgres"
    echo "$info" >"$dir/conninfo"
    echo "$info"
    ;;
  restart)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    start_server
    ;;
  stop)
    if [ -e "$dir/data/postmaster.pid" ]; then
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null || true
    fi
    if [ -f "$dir/socketdir" ]; then rm -rf "$(socket_dir)"; fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pg-server.sh start|stop|restart DIR" >&2
    exit 2
    ;;
esac

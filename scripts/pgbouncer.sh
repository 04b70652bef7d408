#!/usr/bin/env bash
# A throwaway PgBouncer in front of a throwaway server (scripts/pg-server.sh), for the tests.
#
#   pgbouncer.sh start DIR SERVER_DIR [MODE [POOL_SIZE]]
#                            starts a pooler for the server started for SERVER_DIR, in MODE
#                            (session, the default, or transaction) with POOL_SIZE server
#                            connections per database and user (default 20); prints the
#                            connection string (also written to DIR/conninfo)
#   pgbouncer.sh stop DIR    stops the pooler started for DIR (by its pid) and removes what
#                            it made
#
# The pooler listens on a private Unix socket directory only, passes every database name on to
# the server, and has a configuration and an auth file of its own (the test server trusts local
# connections; the auth file names only postgres, as whom the pooler looks up every other role
# on the server). It runs as the postgres user when started by
# root, as it refuses to run as root. A pooler that cannot be started is a failure (exit status
# 1), never a skip. The system's own PgBouncer service, if any, is never touched.
# PROMAVEN_PGB_SETTINGS adds lines to the [pgbouncer] section (a test sets query_wait_timeout).
set -euo pipefail

cmd=${1:?usage: pgbouncer.sh start DIR SERVER_DIR [MODE [POOL_SIZE]] | stop DIR}
dir=${2:?usage: pgbouncer.sh start DIR SERVER_DIR [MODE [POOL_SIZE]] | stop DIR}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_pooler() {
  [ -f "$dir/home" ] || return 0
  local home pid
  home=$(cat "$dir/home")
  if [ -f "$home/pgbouncer.pid" ]; then
    pid=$(cat "$home/pgbouncer.pid")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$home"
  rm -f "$dir/home" "$dir/conninfo"
}

case "$cmd" in
  start)
    server_dir=${3:?usage: pgbouncer.sh start DIR SERVER_DIR [MODE [POOL_SIZE]]}
    mode=${4:-session}
    pool=${5:-20}
    case "$mode" in session|transaction) ;; *) echo "pgbouncer.sh: mode $mode?" >&2; exit 2 ;; esac
    case "$pool" in ''|*[!0-9]*) echo "pgbouncer.sh: pool size $pool?" >&2; exit 2 ;; esac
    bin=$(command -v pgbouncer || true)
    [ -n "$bin" ] || bin=/usr/sbin/pgbouncer
    if [ ! -x "$bin" ]; then
      echo "pgbouncer.sh: no pgbouncer found (install pgbouncer)" >&2
      exit 1
    fi
    server_sock=$(cat "$server_dir/socketdir")
    stop_pooler
    mkdir -p "$dir"
    home=$(mktemp -d /tmp/pm-pgb.XXXXXX)
    echo "$home" >"$dir/home"
    printf '"postgres" ""\n' >"$home/users.txt"
    cat >"$home/pgbouncer.ini" <<EOF
[databases]
* = host=$server_sock port=5432
[pgbouncer]
listen_addr =
listen_port = 6432
unix_socket_dir = $home
pidfile = $home/pgbouncer.pid
logfile = $home/pgbouncer.log
auth_type = trust
auth_file = $home/users.txt
auth_user = postgres
pool_mode = $mode
default_pool_size = $pool
max_client_conn = 500
query_wait_timeout = 120
server_reset_query = DISCARD ALL
ignore_startup_parameters = extra_float_digits
${PROMAVEN_PGB_SETTINGS:-}
EOF
    chmod 700 "$home"
    if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$home"; fi
    if ! as_owner "$bin" -d -q "$home/pgbouncer.ini"; then
      echo "pgbouncer.sh: pgbouncer did not start; its log:" >&2
      cat "$home/pgbouncer.log" >&2 || true
      stop_pooler
      exit 1
    fi
    for _ in $(seq 100); do [ -S "$home/.s.PGSQL.6432" ] && break; sleep 0.05; done
    if [ ! -S "$home/.s.PGSQL.6432" ]; then
      echo "pgbouncer.sh: pgbouncer made no socket; its log:" >&2
      cat "$home/pgbouncer.log" >&2 || true
      stop_pooler
      exit 1
    fi
    info="host=$home port=6432 user=postgres dbname=postgres"
    echo "$info" >"$dir/conninfo"
    echo "$info"
    ;;
  stop)
    stop_pooler
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pgbouncer.sh start DIR SERVER_DIR [MODE [POOL_SIZE]] | stop DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A PostgreSQL cluster of the tests' own, reached only through a Unix socket:
#   postgresql_cluster.sh start STATE BINDIR   initdb and start; STATE gets the
#                                               PG* variables the tests need
#   postgresql_cluster.sh stop STATE BINDIR    stop it and remove its files
# The cluster lives in a folder under /tmp (a socket path must be short, and
# the server's user must reach it); as root the server runs as postgres,
# since PostgreSQL refuses to run as root.
set -euo pipefail
action=$1 state=$2 bindir=$3

as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

case $action in
    start)
        if [ -f "$state" ]; then
            "$0" stop "$state" "$bindir"  # left over from an interrupted run
        fi
        mkdir -p "$(dirname "$state")"
        dir=$(mktemp -d /tmp/zorvane-postgresql.XXXXXX)
        [ "$(id -u)" -ne 0 ] || chown postgres: "$dir"
        printf 'ZORVANE_PG_DIR=%s\nPGHOST=%s\nPGPORT=5432\nPGUSER=postgres\n' "$dir" "$dir" >"$state"
        cd "$dir"  # the server's user may not reach the build tree
        as_server_user "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
            || { cat "$dir/initdb.log"; exit 1; }
        as_server_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
            -o "-k $dir -c listen_addresses= -p 5432" start >/dev/null \
            || { cat "$dir/server.log"; exit 1; }
        echo "cluster started in $dir"
        ;;
    stop)
        [ -f "$state" ] || { echo "no cluster recorded in $state"; exit 0; }
        dir=$(sed -n 's/^ZORVANE_PG_DIR=//p' "$state")
        case $dir in /tmp/zorvane-postgresql.*) ;; *) echo "$state names no cluster of ours"; exit 1 ;; esac
        status=0
        if [ -d "$dir/data" ]; then
            cd "$dir"
            as_server_user "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || status=$?
            cp "$dir/server.log" "$(dirname "$state")/server.log" 2>/dev/null || true
        fi
        rm -rf "$dir" "$state"
        echo "cluster stopped and removed"
        exit $status
        ;;
    *) echo "usage: postgresql_cluster.sh start|stop STATE BINDIR" >&2; exit 2 ;;
esac

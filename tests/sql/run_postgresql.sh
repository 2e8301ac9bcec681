#!/usr/bin/env bash
# Runs the PostgreSQL tests against the cluster that postgresql_cluster.sh
# started (fixture postgresql_cluster), with the extension installed where
# pg_config says (fixture postgresql_extension).
# usage: run_postgresql.sh STATE TEST_MODULE
set -euo pipefail
state=$1 module=$2
[ -f "$state" ] || { echo "no cluster: $state is missing"; exit 1; }
set -a
# shellcheck disable=SC1090  # written by postgresql_cluster.sh
. "$state"
set +a
cd "$(dirname "$0")"
exec /usr/bin/python3 -m unittest -v "$module"

#!/usr/bin/env bash
# Installs the built extension where pg_config says, then runs the PostgreSQL
# tests against a temporary cluster that pg_virtualenv starts and stops.
# usage: run_postgresql.sh CMAKE BUILD_DIR PG_MAJOR TEST_MODULE
set -euo pipefail
cmake=$1 build=$2 major=$3 module=$4
"$cmake" --install "$build" --component postgresql >/dev/null
cd "$(dirname "$0")"
exec pg_virtualenv -v "$major" /usr/bin/python3 -m unittest -v "$module"

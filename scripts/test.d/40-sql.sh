# The SQL functions on the real engines (CTest label sql, left out of
# 10-native's run): SQLite through Python and the shell, PostgreSQL on a
# temporary server, million-row round trips in both, and the SQLite tests
# again over the ASan build. The PostgreSQL tests install the extension where
# pg_config says, so this stage runs as root, as CI does.
set -euo pipefail
. scripts/lib.sh
need_packages libbenchmark-dev sqlite3 libsqlite3-dev postgresql-15 postgresql-server-dev-15 \
    postgresql-common python3 python3-cryptography
cmake --preset ci-native >/dev/null
cmake --build --preset ci-native -j "$ZORVANE_JOBS"
for module in build/native/sql/sqlite/zorvane_sqlite.so build/native/sql/postgresql/zorvane.so; do
    [ -f "$module" ] || { echo "$module was not built"; exit 1; }
done
ctest --test-dir build/native -L sql --no-tests=error -j "$((ZORVANE_JOBS < 3 ? ZORVANE_JOBS : 3))"
cmake --preset ci-asan >/dev/null
cmake --build --preset ci-asan -j "$ZORVANE_JOBS" --target zorvane_sqlite
ctest --test-dir build/asan -L sql -R '^sql\.sqlite$' --no-tests=error

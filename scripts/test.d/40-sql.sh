# The SQL functions on the real engines (CTest label sql, left out of
# 10-native's run): SQLite through Python and the shell, PostgreSQL on a
# temporary server, million-row round trips in both, and the SQLite tests
# again over the ASan build. The PostgreSQL tests install the extension where
# pg_config says, so this stage runs as root, as CI does.
set -euo pipefail
. scripts/lib.sh
need_packages libbenchmark-dev sqlite3 libsqlite3-dev postgresql-15 postgresql-server-dev-15 \
    postgresql-common python3 python3-cryptography
cmake --preset native -DZORVANE_WERROR=ON >/dev/null
cmake --build --preset native -j "$(njobs)"
for module in build/native/sql/sqlite/zorvane_sqlite.so build/native/sql/postgresql/zorvane.so; do
    [ -f "$module" ] || { echo "$module was not built"; exit 1; }
done
ctest --preset native -L sql --no-tests=error -j 3
cmake --preset asan -DZORVANE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$(njobs)" --target zorvane_sqlite
ctest --preset asan -L sql -R '^sql\.sqlite$' --no-tests=error

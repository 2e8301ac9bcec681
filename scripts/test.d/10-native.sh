# Release build with warnings as errors, and every test registered with CTest.
set -euo pipefail
. scripts/lib.sh
need_packages libbenchmark-dev  # bench/ is built with the native preset
cmake --preset ci-native >/dev/null
cmake --build --preset ci-native -j "$ZORVANE_JOBS"
ctest --preset ci-native -j "$ZORVANE_JOBS" -LE sql  # the sql label runs in 40-sql.sh

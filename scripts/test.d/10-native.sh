# Release build with warnings as errors, and every test registered with CTest.
set -euo pipefail
. scripts/lib.sh
need_packages libbenchmark-dev  # bench/ is built with the native preset
cmake --preset ci-native >/dev/null
cmake --build --preset ci-native -j "$ZORVANE_JOBS"
# The ci-native test preset leaves out the labels sql (run by 40-sql.sh)
# and generator (minutes of the circuit search, run on request).
ctest --preset ci-native -j "$ZORVANE_JOBS"

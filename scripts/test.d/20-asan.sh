# The whole native suite again under AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer.
set -euo pipefail
. scripts/lib.sh
cmake --preset ci-asan >/dev/null
cmake --build --preset ci-asan -j "$ZORVANE_JOBS"
ctest --preset ci-asan -j "$ZORVANE_JOBS"

# The concurrency test under ThreadSanitizer: 16 threads calling every
# service at once. Any data race report fails the run.
set -euo pipefail
. scripts/lib.sh
cmake --preset ci-tsan >/dev/null
cmake --build --preset ci-tsan -j "$ZORVANE_JOBS" --target zorvane_concurrency_test
log=build/tsan/concurrency.log
if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --preset ci-tsan -L concurrency --no-tests=error --verbose >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
grep -E "threads, .* calls|tests passed" "$log"

# 256 MiB through the C++ API and through the command-line tool against
# OpenSSL (CTest label big), in a release build of its own, so that no other
# build registers these slow tests. GNU time reports the tool's peak memory.
set -euo pipefail
. scripts/lib.sh
need_packages time
cmake --preset ci-big >/dev/null
cmake --build --preset ci-big -j "$ZORVANE_JOBS" --target zorvane_big_input_test
log=build/big/big.log
# Three of the tests take minutes of one core each: run side by side, they
# share two cores instead of waiting for one another.
if ! ctest --preset ci-big -L big --no-tests=error --verbose -j "$((ZORVANE_JOBS < 3 ? ZORVANE_JOBS : 3))" >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
grep -E "MiB/s|records;|tests passed" "$log"

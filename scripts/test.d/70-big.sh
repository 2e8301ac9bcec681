# 256 MiB through the C++ API against OpenSSL (CTest label big), in a release
# build of its own, so that no other build registers these slow tests.
set -euo pipefail
. scripts/lib.sh
cmake -S . -B build/big -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANE_WERROR=ON -DZORVANE_BIG_TESTS=ON >/dev/null
cmake --build build/big -j "$(njobs)" --target zorvane_big_input_test
log=build/big/big.log
if ! ctest --test-dir build/big -L big --no-tests=error --verbose -j 2 >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
grep -E "MiB/s|tests passed" "$log"

# The whole native suite again under AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer.
set -euo pipefail
. scripts/lib.sh
cmake --preset asan -DZORVANE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$(njobs)"
ctest --preset asan -j "$(njobs)"

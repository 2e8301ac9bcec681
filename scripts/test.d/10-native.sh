# Release build with warnings as errors, and every test registered with CTest.
set -euo pipefail
. scripts/lib.sh
need_packages libbenchmark-dev  # bench/ is built with the native preset
cmake --preset native -DZORVANE_WERROR=ON >/dev/null
cmake --build --preset native -j "$(njobs)"
ctest --preset native -j "$(njobs)" -LE sql  # the sql label runs in 40-sql.sh

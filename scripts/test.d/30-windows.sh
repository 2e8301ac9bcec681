# Zorvane.dll for 32- and 64-bit Windows, cross-built with MinGW-w64 and
# tested under Wine. Installs Wine and the cross compilers on a fresh machine.
set -euo pipefail
. scripts/lib.sh
need_i386
need_packages wine wine32:i386 wine64 \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
    libgtest-dev
# The -baseline builds never take the AVX2 paths, so the SSE2 code is tested
# under Wine whatever this CPU offers.
for preset in win32 win64 win32-baseline win64-baseline; do
    cmake --preset "ci-$preset" >/dev/null
    cmake --build --preset "ci-$preset" -j "$ZORVANE_JOBS"
    # Wine's server has once refused a starting test ("recvmsg: Connection
    # reset by peer") as it shut down after the one before; a second run of
    # that test tells such a start-up failure from a real one.
    ctest --preset "ci-$preset" -j "$ZORVANE_JOBS" --repeat until-pass:2
done

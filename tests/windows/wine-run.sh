#!/usr/bin/env bash
# Runs a Windows program of the build under Wine: wine-run.sh win32|win64 PREFIX PROGRAM [ARGS...]
# Each build has a Wine prefix of its own, made on first use; parallel runs
# wait for the one that makes it.
set -euo pipefail
arch=$1 prefix=$2
shift 2

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
case $arch in
    # Debian's wine wrapper picks the 32-bit loader; 64-bit programs need wine64.
    win32) loader=wine; export WINEARCH=win32 ;;
    # A 64-bit process is held to 8 GiB of address space, so that the test
    # that exhausts its address space reaches the end quickly.
    win64) loader=/usr/lib/wine/wine64; export WINEARCH=win64; ulimit -v $((8 << 20)) ;;
    *) echo "wine-run.sh: unknown arch $arch" >&2; exit 2 ;;
esac
command -v "$loader" >/dev/null || { echo "wine-run.sh: $loader is not installed" >&2; exit 2; }

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.zorvane-ready" ]; then
        rm -rf "$prefix"
        "$loader" wineboot -i >/dev/null 2>&1 || true
        wineserver -w
        [ -f "$prefix/system.reg" ] || { echo "wine-run.sh: could not make $prefix" >&2; exit 1; }
        touch "$prefix/.zorvane-ready"
    fi
) 9>"$prefix.lock"

exec "$loader" "$@"

#!/usr/bin/env bash
# wine-tool.sh win32|win64 PREFIX PROGRAM [ARGS...]: ../wine-run.sh, with the
# Wine server of the prefix and its system processes running beforehand,
# apart from the program's standard streams. Those that a run starts itself
# inherit them, and a caller that reads the program's output to its end
# would wait for them to leave, seconds after the program ended.
set -euo pipefail
arch=$1 prefix=$2
run=$(dirname "$0")/../wine-run.sh
if [ -f "$prefix/.zorvane-ready" ]; then
    # Stays 5 seconds after its last program; fails at once when one runs already.
    if WINEPREFIX=$prefix wineserver -p5 </dev/null >/dev/null 2>&1; then
        "$run" "$arch" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
    fi
fi
exec "$run" "$@"

# Shared by the scripts in this folder. Sourced, not run.
#
# How a stage is written (scripts/test.d/NN-name.sh, run in order by
# scripts/test, each from the repository root):
#   set -euo pipefail
#   . scripts/lib.sh
#   need_packages PKG...                       # what the stage needs beyond need_native_toolchain
#   cmake --preset ci-NAME >/dev/null          # ci-NAME = the user preset NAME + ZORVANE_WERROR,
#   cmake --build --preset ci-NAME -j "$ZORVANE_JOBS"     # built in the same build/NAME
#   ctest --preset ci-NAME -j "$ZORVANE_JOBS"
# Every build setting lives in CMakePresets.json: a stage passes no -D of
# its own. A new kind of build gets a user preset NAME and its ci-NAME there.
# ZORVANE_JOBS caps every parallel build, test run and wave of processes
# (default: the number of cores).

: "${ZORVANE_JOBS:=$(nproc 2>/dev/null || echo 2)}"
export ZORVANE_JOBS

# Runs a command as root: directly when already root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages that are missing; fails if any cannot be had.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ -z "${ZORVANE_APT_UPDATED:-}" ]; then
        as_root apt-get update -qq
        export ZORVANE_APT_UPDATED=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The i386 architecture, for 32-bit packages such as wine32.
need_i386() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    as_root dpkg --add-architecture i386
    unset ZORVANE_APT_UPDATED
}

# The toolchain every build needs.
need_native_toolchain() {
    need_packages cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libssl-dev \
        python3 python3-cryptography help2man man-db
}

# shellcheck shell=bash
# Shared by the scripts in this folder. Sourced, not run.
# ZORVANE_JOBS caps every parallel build and test run (default: the number of
# cores).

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

# apt-get, waiting up to 10 minutes for the package manager's lock: on a fresh
# machine it may be busy at boot.
apt_get() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# Installs the Debian packages that are missing; fails if any cannot be had.
# A PKG:i386 adds the i386 architecture first (wine32:i386).
need_packages() {
    local missing=() pkg tries
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    # The lock of the package lists is not one that DPkg::Lock::Timeout waits
    # for: a busy update is tried again.
    for tries in $(seq 60 -1 1); do
        apt_get update -qq && break
        [ "$tries" -gt 1 ] || return 1
        sleep 10
    done
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The toolchain every build needs.
need_native_toolchain() {
    need_packages cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libssl-dev \
        python3 python3-cryptography help2man man-db
}

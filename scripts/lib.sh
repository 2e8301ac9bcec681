# Shared by the scripts in this folder. Sourced, not run.

# Installs the Debian packages that are missing; fails if any cannot be had.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ -z "${ZORVANE_APT_UPDATED:-}" ]; then
        $sudo apt-get update -qq
        export ZORVANE_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The i386 architecture, for 32-bit packages such as wine32.
need_i386() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo dpkg --add-architecture i386
    unset ZORVANE_APT_UPDATED
}

# The toolchain every build needs.
need_native_toolchain() {
    need_packages cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libssl-dev \
        python3 python3-cryptography help2man man-db
}

njobs() { nproc 2>/dev/null || echo 2; }

#!/usr/bin/env bash
# The Debian packages as users get them. Each step is a CTest test:
#   packages.sh build BUILD CPACK       cpack -G DEB of the library and the tool
#   packages.sh install BUILD           dpkg -i (as root, or with sudo)
#   packages.sh files SOURCE            licence files, no run path in the tool
#   packages.sh tool                    the tool and man zorvane
#   packages.sh manpages                man 3 zorvane, and each function's page by its name
#   packages.sh consumer SOURCE WORK    find_package, a C-only project, pkg-config
#   packages.sh remove                  dpkg -r and -P; nothing may be left
# install takes a lock that remove gives back, so that two runs on one machine
# never install or remove at once; a lock whose owner (the ctest that ran
# install) is gone is taken over.
set -euo pipefail
packages=(zorvane libzorvane-dev libzorvane1)  # in the order they can be removed
lock=/tmp/zorvane-packages.lock.d
root=()
[ "$(id -u)" -eq 0 ] || root=(sudo)

debs() {
    local p
    for p in libzorvane1 libzorvane-dev zorvane; do
        echo "$1/packages/${p}_"*.deb
    done
}

# Every dpkg run waits for the lock that the SQL packages' tests take too.
dpkg_locked() { "${root[@]}" flock /tmp/zorvane-packages.lock dpkg "$@"; }

purge() { dpkg_locked -P "${packages[@]}" >/dev/null 2>&1 || true; }

take_lock() {
    local waited=0 owner
    until mkdir "$lock" 2>/dev/null; do
        owner=$(cat "$lock/owner" 2>/dev/null || true)
        if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
            echo "taking over the lock of process $owner, which is gone"
            rm -rf "$lock"
            continue
        fi
        [ "$waited" -lt 600 ] || { echo "$lock is still held by process ${owner:-?}"; exit 1; }
        sleep 5
        waited=$((waited + 5))
    done
    echo "$PPID" >"$lock/owner"
}

action=$1
shift
case $action in
    build)
        build=$1 cpack=$2
        rm -rf "$build/packages"
        (cd "$build" && "$cpack" -G DEB -D "CPACK_COMPONENTS_ALL=runtime;development;tool" >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
        for deb in $(debs "$build"); do
            [ -f "$deb" ] || { echo "not made: $deb"; ls "$build/packages"; exit 1; }
            echo "--- $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
            dpkg-deb -c "$deb" | awk '{ print "    " $6 ($7 ? " " $7 " " $8 : "") }' | grep -v '/$'
        done
        ;;
    install)
        build=$1
        take_lock
        purge  # left over from an interrupted run
        # shellcheck disable=SC2046  # one word per package file
        dpkg_locked -i $(debs "$build") >"$build/dpkg-install.log" 2>&1 \
            || { cat "$build/dpkg-install.log"; exit 1; }
        dpkg-query -W "${packages[@]}"
        ;;
    files)
        source=$1
        for p in "${packages[@]}"; do
            cmp -s "$source/LICENSE" "/usr/share/doc/$p/copyright" \
                || { echo "/usr/share/doc/$p/copyright is not the licence"; exit 1; }
        done
        if readelf -d /usr/bin/zorvane | grep -E 'RPATH|RUNPATH'; then
            echo "/usr/bin/zorvane carries a run path"; exit 1
        fi
        echo "licence in every package; /usr/bin/zorvane has no run path"
        ;;
    tool)
        unset LD_LIBRARY_PATH
        [ "$(/usr/bin/zorvane md5 abc)" = 900150983cd24fb0d6963f7d28e17f72 ] || { echo "zorvane md5 is wrong"; exit 1; }
        [ "$(ZORVANE_KEY=K /usr/bin/zorvane encrypt 'Hello, World!')" = 69DF83D4B603224C879727B45A639F90 ] \
            || { echo "zorvane encrypt is wrong"; exit 1; }
        page=$(MANWIDTH=80 man zorvane 2>&1 | col -b)
        if ! grep -q '^NAME' <<<"$page" || ! grep -q -- '--key-file' <<<"$page"; then
            echo "man zorvane:"; echo "$page" | head; exit 1
        fi
        echo "man zorvane:"
        head -n 8 <<<"$page" | sed 's/^/    /'
        ;;
    manpages)
        # In libzorvane-dev; each function of the installed headers is a link
        # to its page, which man -w gives as the page itself.
        unset MANPATH
        status=0
        for page in zorvane_core zorvane; do
            # dpkg-query's warnings about another package that the SQL
            # packages' tests install or purge at the same time are not ours.
            owner=$(dpkg -S "/usr/share/man/man3/$page.3.gz" 2>/dev/null | grep -E ": /usr/share/man/man3/$page.3.gz$" | cut -d: -f1)
            [ "$owner" = libzorvane-dev ] || { echo "/usr/share/man/man3/$page.3.gz: $owner"; status=1; }
        done
        declare -A page_of=()
        for header in core.h:zorvane_core zorvane.h:zorvane; do
            while read -r name; do
                page_of[$name]=${header#*:}
            done < <(grep -oE 'ZORVANE_API[^(;]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "/usr/include/zorvane/${header%%:*}" \
                | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/')
        done
        [ "${#page_of[@]}" -gt 30 ] || { echo "only ${#page_of[@]} functions found in /usr/include/zorvane"; exit 1; }
        for name in "${!page_of[@]}"; do
            found=$(man -w "$name" 2>&1 || true)
            [ "$found" = "/usr/share/man/man3/${page_of[$name]}.3.gz" ] || { echo "man -w $name: $found"; status=1; }
        done
        for query in "3 zorvane:/usr/share/man/man3/zorvane.3.gz" "zorvane:/usr/share/man/man1/zorvane.1.gz" \
            "zorvane_core:/usr/share/man/man3/zorvane_core.3.gz"; do
            # shellcheck disable=SC2086  # "3 zorvane" is two arguments
            found=$(man -w ${query%%:*} 2>&1 || true)
            [ "$found" = "${query#*:}" ] || { echo "man -w ${query%%:*}: $found"; status=1; }
        done
        head=$(MANWIDTH=80 man zorvane_encrypt_hex 2>&1 | col -b | head -n 1 || true)
        [[ $head == "ZORVANE_CORE(3)"* ]] || { echo "man zorvane_encrypt_hex shows: $head"; status=1; }
        head=$(MANWIDTH=80 man 3 zorvane 2>&1 | col -b | head -n 1 || true)
        [[ $head == "ZORVANE(3)"* ]] || { echo "man 3 zorvane shows: $head"; status=1; }
        [ "$status" -ne 0 ] || echo "man -w finds the page of each of ${#page_of[@]} functions; man zorvane is still the tool's"
        exit $status
        ;;
    consumer)
        source=$1 work=$2
        unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH
        rm -rf "$work"
        mkdir -p "$work"
        cmake -S "$source/tests/consumer" -B "$work/cmake" -G Ninja >"$work/configure.log" 2>&1 \
            || { cat "$work/configure.log"; exit 1; }
        cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
        for program in consumer_c consumer_cpp consumer_c_static consumer_cpp_static; do
            "$work/cmake/$program" >/dev/null || { echo "$program failed"; exit 1; }
        done
        cmake -S "$source/tests/consumer/c_only" -B "$work/c_only" -G Ninja >/dev/null
        cmake --build "$work/c_only" >/dev/null
        "$work/c_only/consumer_c_only" >/dev/null
        # shellcheck disable=SC2046  # the flags are lists of words
        cc "$source/tests/consumer/consumer.c" $(pkg-config --cflags --libs zorvane) -o "$work/pc_c"
        "$work/pc_c" >/dev/null
        echo "find_package, a C-only project and pkg-config: all run"
        ;;
    remove)
        if [ "$(cat "$lock/owner" 2>/dev/null)" != "$PPID" ]; then
            echo "this run installed nothing: nothing to remove"; exit 0
        fi
        status=0
        dpkg_locked -r "${packages[@]}" >/dev/null || status=1
        purge  # what -r left: nothing, or config files
        for f in /usr/bin/zorvane /usr/lib/*/libzorvane.so.1 /usr/include/zorvane /usr/share/doc/libzorvane1 \
            /usr/share/man/man3/zorvane_core.3.gz /usr/share/man/man3/zorvane_encrypt_hex.3.gz; do
            [ ! -e "$f" ] || { echo "$f is still there"; status=1; }
        done
        rm -rf "$lock"
        [ "$status" -ne 0 ] || echo "packages removed"
        exit $status
        ;;
    *) echo "packages.sh: unknown step $action" >&2; exit 2 ;;
esac

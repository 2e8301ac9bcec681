#!/usr/bin/env bash
# The release files as users get them, each used from dist/ alone. Each step
# is a CTest test (tests/release/CMakeLists.txt):
#   check.sh make DIST                 scripts/release --out DIST
#   check.sh sums DIST                 sha256sum -c SHA256SUMS, and one entry per file
#   check.sh source DIST WORK          the source archive configures, builds, passes its unit tests
#   check.sh wheel DIST WORK           the wheel in a fresh venv runs the Python examples
#   check.sh npm DIST WORK             the tarball in a fresh project runs the JavaScript examples
#   check.sh debs DIST                 dpkg -i every package, use each, purge
#   check.sh windows DIST WORK WIDTH   the zip's tool and DLL under Wine, and a host
#                                      built for Microsoft's ABI against Zorvane.lib
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(Zorvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=zorvane-$version
jobs=${ZORVANE_JOBS:-$(nproc)}

fail() { echo "FAILED: $*"; exit 1; }

# Runs an example and compares its standard output with NAME.expected.
expect() {
    local expected=$1
    shift
    local got
    got=$("$@") || fail "$* exited with $?"
    diff -u "$expected" <(printf '%s\n' "$got") || fail "$* printed other output"
}

action=$1
dist=$2
shift 2
case $action in
    make)
        "$root/scripts/release" --out "$dist"
        ;;
    sums)
        cd "$dist"
        sha256sum --quiet -c SHA256SUMS
        listed=$(awk '{ print $2 }' SHA256SUMS | sort)
        present=$(find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort)
        [ "$listed" = "$present" ] || fail "SHA256SUMS lists $listed, dist/ holds $present"
        for f in "$name.tar.gz" "$name-python.tar.gz" "$name.tgz" "$name-win32.zip" "$name-win64.zip"; do
            [ -f "$f" ] || fail "$f was not made"
        done
        ls "$name"-cp3*.whl libzorvane1_*.deb libzorvane-dev_*.deb zorvane_*.deb python3-zorvane_*.deb \
            libsqlite3-mod-zorvane_*.deb postgresql-*-zorvane_*.deb mariadb-plugin-zorvane_*.deb libzorvane-java_*.deb >/dev/null
        ;;
    source)
        work=$1
        rm -rf "$work" && mkdir -p "$work"
        tar -xzf "$dist/$name.tar.gz" -C "$work"
        [ ! -e "$work/$name/.git" ] || fail "the archive holds .git"
        cmake -S "$work/$name" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANE_SQL=OFF \
            -DZORVANE_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/configure.log" ||
            { cat "$work/configure.log"; fail "configure"; }
        cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { tail -50 "$work/build.log"; fail "build"; }
        ctest --test-dir "$work/build" -j "$jobs" -LE '^(generator|sql|python)$' --output-on-failure --no-tests=error
        ;;
    wheel)
        work=$1
        rm -rf "$work" && mkdir -p "$work"
        /usr/bin/python3 -m venv "$work/venv"
        "$work/venv/bin/python" -m pip install --quiet --no-index "$dist/$name"-cp3*.whl
        cd "$work"  # away from the tree, so that only the installed package can be imported
        for example in basics batches; do
            expect "$root/examples/python/$example.expected" "$work/venv/bin/python" "$root/examples/python/$example.py"
        done
        ;;
    npm)
        work=$1
        rm -rf "$work" && mkdir -p "$work"
        cd "$work"
        printf '{ "name": "release-check", "private": true, "type": "module" }\n' >package.json
        npm install --no-audit --no-fund --offline --loglevel=error "$dist/$name.tgz"
        for example in services migrate; do
            cp "$root/examples/js/$example.mjs" .
            expect "$root/examples/js/$example.expected" node "$example.mjs"
        done
        ;;
    debs)
        root_cmd=()
        [ "$(id -u)" -eq 0 ] || root_cmd=(sudo)
        mapfile -t debs < <(ls "$dist"/*.deb)
        packages=()
        for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
        purge() { "${root_cmd[@]}" flock /tmp/zorvane-packages.lock dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; }
        # The package tests of the other stages take the same lock around dpkg.
        "${root_cmd[@]}" flock /tmp/zorvane-packages.lock dpkg -i "${debs[@]}" >/dev/null
        trap purge EXIT
        export LD_LIBRARY_PATH=
        [ "$(/usr/bin/zorvane md5 'Hello, World!')" = 65a8e27d8879283831b664bd8b7f0ad4 ] || fail "the tool"
        [ "$(cd / && /usr/bin/python3 -c 'import zorvane; print(zorvane.encry_str_hex(b"Hello, World!", b"K"))')" \
            = 69DF83D4B603224C879727B45A639F90 ] || fail "python3-zorvane"
        [ "$(sqlite3 :memory: '.load zorvane_sqlite' "SELECT decry_str_hex('69DF83D4B603224C879727B45A639F90', 'K');")" \
            = 'Hello, World!' ] || fail "libsqlite3-mod-zorvane"
        printf '#include <zorvane/core.h>\n#include <stdio.h>\nint main(void) { char d[32];\n'\
'zorvane_md5_hex("Hello, World!", 13, d); printf("%%.32s\\n", d); return 0; }\n' >"/tmp/$name-consumer.c"
        cc -o "/tmp/$name-consumer" "/tmp/$name-consumer.c" $(pkg-config --cflags --libs zorvane)
        [ "$("/tmp/$name-consumer")" = 65a8e27d8879283831b664bd8b7f0ad4 ] || fail "libzorvane-dev"
        rm -f "/tmp/$name-consumer" "/tmp/$name-consumer.c"
        printf 'public class Check { public static void main(String[] a) {\n'\
'System.out.println(org.zorvane.Zorvane.md5PrintString("Hello, World!".getBytes())); } }\n' >"/tmp/$name-Check.java"
        [ "$(java -cp /usr/share/java/zorvane.jar "/tmp/$name-Check.java")" = 65a8e27d8879283831b664bd8b7f0ad4 ] ||
            fail "libzorvane-java"
        rm -f "/tmp/$name-Check.java"
        purge
        trap - EXIT
        for p in "${packages[@]}"; do
            ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed || fail "$p is still installed"
        done
        echo "installed, used and purged: ${packages[*]}"
        ;;
    windows)
        work=$1 width=$2
        rm -rf "$work" && mkdir -p "$work"
        (cd "$work" && unzip -q "$dist/$name-$width.zip")
        box=$work/$name-$width
        for f in Zorvane.dll zorvane.exe include/zorvane/zorvane.h include/zorvane/core.h lib/libZorvane.dll.a \
            lib/Zorvane.def lib/Zorvane.lib README.md windows.md LICENSE; do
            [ -f "$box/$f" ] || fail "$name-$width.zip has no $f"
        done
        export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        if [ "$width" = win32 ]; then
            wine=wine target=i686-pc-windows-msvc machine=i386 kernel_def='GetStdHandle@4
WriteFile@20
ExitProcess@4' dlltool_kill=-k entry=Start@0
        else
            wine=wine64 target=x86_64-pc-windows-msvc machine=i386:x86-64 kernel_def='GetStdHandle
WriteFile
ExitProcess' dlltool_kill= entry=Start
        fi
        command -v "$wine" >/dev/null || wine=wine
        [ "$("$wine" "$box/zorvane.exe" md5 'Hello, World!' | tr -d '\r')" = 65a8e27d8879283831b664bd8b7f0ad4 ] ||
            fail "zorvane.exe"
        # The host: no C runtime, kernel32 and Zorvane.lib only.
        printf 'LIBRARY "KERNEL32.dll"\nEXPORTS\n%s\n' "$kernel_def" >"$work/kernel32.def"
        llvm-dlltool-14 -m "$machine" $dlltool_kill -d "$work/kernel32.def" -l "$work/kernel32.lib"
        clang-14 --target="$target" -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Werror \
            -c "$here/msvc_host.c" -o "$work/host.obj"
        lld-link-14 /nologo /subsystem:console "/entry:$entry" /nodefaultlib "/out:$box/host.exe" \
            "$work/host.obj" "$box/lib/Zorvane.lib" "$work/kernel32.lib"
        expect "$here/msvc_host.expected" bash -c "cd '$box' && '$wine' host.exe | tr -d '\r'"
        ;;
    *)
        fail "unknown step $action"
        ;;
esac

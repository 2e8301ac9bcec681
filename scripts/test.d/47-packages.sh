# The Debian packages: built with CPack in a build of their own for /usr,
# installed with dpkg -i, used as a user would (a consumer built against them
# with no LD_LIBRARY_PATH, the tool, man zorvane), and removed again, also
# when a check fails. Runs as root (or with sudo): it installs into /usr.
set -euo pipefail
. scripts/lib.sh
need_packages dpkg-dev file help2man man-db
root=""
[ "$(id -u)" -eq 0 ] || root="sudo"
build=build/packages
packages=(zorvane libzorvane-dev libzorvane1)  # in the order they can be removed

rm -rf "$build"
cmake --preset ci-packages >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build --preset ci-packages -j "$ZORVANE_JOBS" --target zorvane zorvane_static zorvane_cli zorvane_man >"$build.build.log" 2>&1 \
    || { tail -n 40 "$build.build.log"; exit 1; }
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=()
for p in libzorvane1 libzorvane-dev zorvane; do
    debs+=("$(echo "$build/packages/${p}_"*.deb)")
done
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "not made: $deb"; ls "$build/packages"; exit 1; }
    echo "--- $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | awk '{ print "    " $6 ($7 ? " " $7 " " $8 : "") }' | grep -v '/$'
done

# One run at a time on this machine; whatever happens, the packages go again.
exec 9>/tmp/zorvane-packages.lock
flock 9
remove() { $root dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove EXIT
remove  # left over from an interrupted run
$root dpkg -i "${debs[@]}" >"$build/dpkg-install.log" 2>&1 || { cat "$build/dpkg-install.log"; exit 1; }

echo "--- installed"
for p in "${packages[@]}"; do
    cmp -s LICENSE "/usr/share/doc/$p/copyright" || { echo "/usr/share/doc/$p/copyright is not the licence"; exit 1; }
done
if readelf -d /usr/bin/zorvane | grep -E 'RPATH|RUNPATH'; then
    echo "/usr/bin/zorvane carries a run path"; exit 1
fi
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

echo "--- a consumer built against the packages"
work=$build/consumer
cmake -S tests/consumer -B "$work/cmake" -G Ninja >"$work.configure.log" 2>&1 \
    || { cat "$work.configure.log"; exit 1; }
cmake --build "$work/cmake" >"$work.build.log" 2>&1 || { cat "$work.build.log"; exit 1; }
for program in consumer_c consumer_cpp consumer_c_static consumer_cpp_static; do
    "$work/cmake/$program" >/dev/null || { echo "$program failed"; exit 1; }
done
cmake -S tests/consumer/c_only -B "$work/c_only" -G Ninja >/dev/null && cmake --build "$work/c_only" >/dev/null
"$work/c_only/consumer_c_only" >/dev/null
# shellcheck disable=SC2046  # the flags are lists of words
cc tests/consumer/consumer.c $(pkg-config --cflags --libs zorvane) -o "$work/pc_c"
"$work/pc_c" >/dev/null
echo "find_package, a C-only project and pkg-config: all run"

echo "--- removed"
$root dpkg -r "${packages[@]}" >/dev/null
$root dpkg -P "${packages[@]}" >/dev/null 2>&1  # what -r left: nothing, or config files
trap - EXIT
for f in /usr/bin/zorvane /usr/lib/*/libzorvane.so.1 /usr/include/zorvane /usr/share/doc/libzorvane1; do
    [ ! -e "$f" ] || { echo "$f is still there"; exit 1; }
done
echo "packages installed, used and removed"

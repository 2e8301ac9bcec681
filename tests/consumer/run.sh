#!/usr/bin/env bash
# Builds and runs the consumer programs against a build installed into
# PREFIX: with find_package (shared and static) and with pkg-config (shared).
# CC, CXX, CFLAGS, CXXFLAGS and LDFLAGS are those of the build under test.
# usage: run.sh PREFIX WORK_DIR
set -euo pipefail
prefix=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"

pc=$(find "$prefix" -name zorvane.pc)
config=$(find "$prefix" -name ZorvaneConfig.cmake)
so=$(find "$prefix" -name 'libzorvane.so.1')
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$so" ] && [ -f "$prefix/include/zorvane/zorvane.h" ] \
    || { echo "install is incomplete:"; find "$prefix"; exit 1; }
readelf -d "$so" | grep -q 'SONAME.*\[libzorvane\.so\.1\]' || { echo "no SONAME libzorvane.so.1"; exit 1; }

echo "--- find_package(Zorvane)"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
cmake --build "$work/cmake" >"$work/build.log"
for program in consumer_c consumer_cpp consumer_c_static consumer_cpp_static consumer_cpp_old_standard; do
    "$work/cmake/$program"
done

echo "--- a C-only project linking Zorvane::zorvane_static"
cmake -S "$here/c_only" -B "$work/c_only" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/c_only-configure.log"
cmake --build "$work/c_only" >"$work/c_only-build.log" || { cat "$work/c_only-build.log"; exit 1; }
"$work/c_only/consumer_c_only"
for program in consumer_c_static consumer_cpp_static; do
    if readelf -d "$work/cmake/$program" | grep -q 'NEEDED.*libzorvane'; then
        echo "$program needs libzorvane.so: not linked statically"; exit 1
    fi
done

echo "--- pkg-config zorvane"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir zorvane)
[ "$libdir" -ef "$(dirname "$so")" ] || { echo "zorvane.pc names libdir $libdir"; exit 1; }
# shellcheck disable=SC2046,SC2086  # the flags are lists of words
${CC:-cc} ${CFLAGS:-} "$here/consumer.c" $(pkg-config --cflags --libs zorvane) -Wl,-rpath,"$libdir" ${LDFLAGS:-} -o "$work/pc_c"
# shellcheck disable=SC2046,SC2086
${CXX:-c++} -std=c++20 ${CXXFLAGS:-} "$here/consumer.cpp" $(pkg-config --cflags --libs zorvane) -Wl,-rpath,"$libdir" ${LDFLAGS:-} -o "$work/pc_cpp"
"$work/pc_c"
"$work/pc_cpp"
# Compiled as C++14, the header says what it needs instead of failing inside.
# shellcheck disable=SC2046,SC2086
if ${CXX:-c++} -std=c++14 ${CXXFLAGS:-} -c "$here/consumer.cpp" $(pkg-config --cflags zorvane) -o "$work/old.o" 2>"$work/old.log"; then
    echo "zorvane.hpp compiled as C++14"; exit 1
fi
grep -q 'zorvane.hpp needs C++17 or later' "$work/old.log" || { echo "no clear error for C++14:"; head "$work/old.log"; exit 1; }
echo "C++14: $(grep -m1 -o 'zorvane.hpp needs C++17 or later' "$work/old.log")"

echo "--- installed command-line tool"
[ "$("$prefix/bin/zorvane" md5 abc)" = 900150983cd24fb0d6963f7d28e17f72 ] || { echo "installed zorvane gives a wrong digest"; exit 1; }
echo "installed tree works"

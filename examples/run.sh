#!/usr/bin/env bash
# Builds and runs one example against an installed Zorvane, in a fresh
# folder, and compares what it prints with the files beside it:
# NAME.expected is its standard output, byte for byte, and NAME.expected-stderr
# its standard error (empty when there is no such file). It must exit 0.
#   run.sh PREFIX WORK EXAMPLE [EXPECTED_STEM] [SOURCE...]
# EXAMPLE is a .c or .cpp program (built as its first line says, with
# pkg-config, warnings as errors) or a CMakeLists.txt (configured with
# find_package, its SOURCEs copied beside it, build/app run). EXPECTED_STEM
# defaults to EXAMPLE less its suffix.
# The installed tree is seen as one in /usr/local after ldconfig: PREFIX/bin
# on PATH, PREFIX on CMAKE_PREFIX_PATH, its pkg-config folder on
# PKG_CONFIG_PATH and its library folder on LD_LIBRARY_PATH. CC, CXX, CFLAGS,
# CXXFLAGS and LDFLAGS are the build's, so that a sanitized library links.
set -euo pipefail
prefix=$1 work=$2 example=$3
stem=${4:-${example%.*}}
shift $(($# < 4 ? $# : 4))

rm -rf "$work"
mkdir -p "$work"
pc=$(find "$prefix" -name zorvane.pc -printf '%h\n' | head -n 1)
lib=$(find "$prefix" -name libzorvane.so.1 -printf '%h\n' | head -n 1)
if [ -z "$pc" ] || [ -z "$lib" ]; then
    echo "$prefix holds no installed Zorvane"; exit 1
fi
export PATH=$prefix/bin:$PATH CMAKE_PREFIX_PATH=$prefix PKG_CONFIG_PATH=$pc LD_LIBRARY_PATH=$lib
unset ZORVANE_KEY
warnings=(-Wall -Wextra -Werror)

cd "$work"
name=$(basename "$example")
# shellcheck disable=SC2046,SC2086  # the flags are lists of words
case $name in
    *.c)
        ${CC:-cc} ${CFLAGS:-} "${warnings[@]}" "$example" $(pkg-config --cflags --libs zorvane) ${LDFLAGS:-} -o app
        run=(./app) ;;
    *.cpp)
        ${CXX:-c++} -std=c++17 ${CXXFLAGS:-} "${warnings[@]}" "$example" $(pkg-config --cflags --libs zorvane) \
            ${LDFLAGS:-} -o app
        run=(./app) ;;
    CMakeLists.txt)
        mkdir source
        cp "$example" "$@" source/
        cmake -S source -B build -G Ninja -DCMAKE_C_FLAGS="${CFLAGS:-} ${warnings[*]}" >configure.log \
            || { cat configure.log; exit 1; }
        cmake --build build >build.log || { cat build.log; exit 1; }
        run=(./build/app) ;;
    *) echo "run.sh: no way to run $name"; exit 2 ;;
esac

status=0
"${run[@]}" >stdout 2>stderr || status=$?
[ -f "$stem.expected-stderr" ] && expected_stderr=$stem.expected-stderr || expected_stderr=/dev/null
failed=0
if [ "$status" -ne 0 ]; then
    echo "$name exited with $status"; failed=1
fi
if ! cmp -s stdout "$stem.expected"; then
    echo "standard output differs from $stem.expected:"; diff -u "$stem.expected" stdout || true; failed=1
fi
if ! cmp -s stderr "$expected_stderr"; then
    echo "standard error differs from $expected_stderr:"; diff -u "$expected_stderr" stderr || true; failed=1
fi
[ "$failed" -eq 0 ] || exit 1
cat stdout

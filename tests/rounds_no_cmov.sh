#!/usr/bin/env bash
# The object of the rounds for a few blocks (Des/few_scalar.cpp) holds no
# conditional move and no set-on-condition: everything in it works on a key
# or a text, and a compiler may turn the rounds' masks (the choice of a
# truth table's half on 32-bit x86) into either, which then depends on the
# secret. memcheck catches that on x86-64 (the ct stage); this catches it in
# the builds memcheck does not run, the 32-bit DLL's above all.
# usage: rounds_no_cmov.sh OBJDUMP OBJECT...   (the objects of the build; only
# Des/few_scalar.cpp's is looked at)
set -euo pipefail
objdump_tool=$1
shift
checked=0
status=0
for object in "$@"; do
    case $object in */Des/few_scalar.cpp.o | */Des/few_scalar.cpp.obj) ;; *) continue ;; esac
    checked=$((checked + 1))
    found=$("$objdump_tool" -d --no-show-raw-insn "$object" |
        grep -E $'\t(cmov[a-z]+|set[a-z]+) ' || true)
    if [ -n "$found" ]; then
        echo "$object:" >&2
        echo "$found" >&2
        status=1
    fi
done
if [ "$checked" -ne 1 ]; then
    echo "expected Des/few_scalar.cpp's object among the arguments, found $checked" >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "the rounds' object has no conditional move or set"
exit $status

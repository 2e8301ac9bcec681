#!/usr/bin/env bash
# The dynamic symbols that libzorvane.so defines must be exactly the committed
# list: anything more is an accidental export, anything less breaks callers.
# usage: check_symbols.sh NM LIBRARY LIST
set -euo pipefail
nm_tool=$1 library=$2 list=$3
actual=$("$nm_tool" -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort -u)
if ! diff -u "$list" <(printf '%s\n' "$actual"); then
    echo "exported symbols of $library differ from $list ('-' missing, '+' unexpected)" >&2
    exit 1
fi
echo "$(wc -l <"$list") exported symbols as listed"

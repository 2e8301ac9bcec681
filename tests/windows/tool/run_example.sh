#!/usr/bin/env bash
# Runs an example of examples/windows under Wine's cmd.exe, in a folder of its
# own, with zorvane.exe on PATH, and compares what it prints (standard error
# too, in order; CRLF read as LF) with the example's NAME.expected file.
# usage: run_example.sh EXAMPLE ARCH PREFIX TOOL_DIRECTORY
set -euo pipefail
example=$(realpath "$1") arch=$2 prefix=$3
expected=${example%.*}.expected
windows() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }
# Wine puts WINEPATH in front of the Windows PATH.
WINEPATH=$(windows "$4")
export WINEPATH
unset ZORVANE_KEY
wine_tool=$(realpath "$(dirname "$0")")/wine-tool.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! diff -u "$expected" <("$wine_tool" "$arch" "$prefix" cmd /c "$(windows "$example")" 2>&1 </dev/null | tr -d '\r'); then
    echo "$example does not print $expected"
    exit 1
fi

#!/usr/bin/env bash
# Runs an example of examples/cli in a folder of its own, with the tool on
# PATH, and compares what it prints (standard error too, in order) with the
# example's NAME.expected file.
# usage: run_example.sh EXAMPLE TOOL_DIRECTORY
set -euo pipefail
example=$(realpath "$1")
expected=${example%.*}.expected
export PATH="$2:$PATH"
unset ZORVANE_KEY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A session of its own: an example that lacked a key would fail, not wait
# for one on the terminal.
if ! diff -u "$expected" <(setsid -w bash -e -o pipefail "$example" 2>&1 </dev/null); then
    echo "$example does not print $expected"
    exit 1
fi

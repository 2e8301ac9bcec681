#!/usr/bin/env bash
# Writes both S-box circuit files again from the search's records
# (tools/sbox_search/found*.txt) and compares them with the checked-in ones
# byte for byte (label `generator`, opt-in: see docs/maintaining.md).
# usage: sbox_circuits_regenerate.sh PYTHON SOURCE_DIR
set -euo pipefail
python=$1 source=$2
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
status=0
for set in portable ternary; do
    if [ $set = portable ]; then flag= file=sbox_circuits.inc; else flag=--ternary file=sbox_circuits_ternary.inc; fi
    "$python" "$source/tools/gen_sbox_circuits.py" $flag >"$fresh"
    if ! cmp -s "$fresh" "$source/src/Des/$file"; then
        diff -u "$source/src/Des/$file" "$fresh" | head -40 >&2
        echo "the generator's output differs from src/Des/$file" >&2
        status=1
        continue
    fi
    echo "src/Des/$file is the generator's output: $(grep '^// Gates per box' "$fresh")"
done
exit $status

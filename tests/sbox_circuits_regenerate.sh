#!/usr/bin/env bash
# Reruns the S-box circuit generator and compares its output with the
# checked-in circuits byte for byte (label `generator`, opt-in: see README).
# usage: sbox_circuits_regenerate.sh PYTHON SOURCE_DIR
set -euo pipefail
python=$1 source=$2
if ! "$python" -c 'import numpy' 2>/dev/null; then
    echo "$python has no numpy: apt-get install python3-numpy" >&2
    exit 1
fi
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$python" "$source/tools/gen_sbox_circuits.py" >"$fresh"
if ! cmp -s "$fresh" "$source/src/Des/sbox_circuits.inc"; then
    diff -u "$source/src/Des/sbox_circuits.inc" "$fresh" | head -40 >&2
    echo "the generator's output differs from src/Des/sbox_circuits.inc" >&2
    exit 1
fi
echo "src/Des/sbox_circuits.inc is the generator's output: $(tail -1 "$fresh")"

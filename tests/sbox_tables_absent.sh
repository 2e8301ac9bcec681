#!/usr/bin/env bash
# No shipped binary (the .so, the DLLs, the WebAssembly modules) holds a DES
# S-box lookup table: a table of S-box outputs read at an index that a half
# block XOR a round key gives is a cache-timing leak, and the rounds take
# each output bit from a truth-table constant instead (src/Des/few_scalar.cpp).
# Looked for by their bytes, so that a stripped image is checked as well as
# one with symbols: each S-box as the standard prints it and in the order of
# its six-bit groups (bytes); each S-box's outputs after P, as 32-bit words
# by group, with standard bit 1 in bit 31 or rotated right by one, each
# entry once or four times over (indexed by a whole byte); and the same as
# 64-bit words H | rotl(H, 4) << 32. The tables come from src/Des/tables.hpp.
# usage: sbox_tables_absent.sh PYTHON TABLES_HPP FILE...
set -euo pipefail
python=$1
tables=$2
shift 2
exec "$python" - "$tables" "$@" <<'PY'
import re
import struct
import sys

source = open(sys.argv[1]).read()

def table(name):
    body = re.search(r"\b%s\[[^=]*=\s*\{(.*?)\};" % re.escape(name), source, re.S).group(1)
    return [int(n) for n in re.findall(r"\d+", body)]

S = table("S")
P = table("P")
assert len(S) == 512 and len(P) == 32, "tables.hpp not as expected"

def box(j, group):
    row = ((group >> 4) & 2) | (group & 1)
    return S[64 * j + 16 * row + ((group >> 1) & 15)]

def after_p(j, value):
    word = value << (28 - 4 * j)  # the box's nibble in the 32-bit S output, bit 1 the top
    out = 0
    for i, n in enumerate(P):
        if (word >> (32 - n)) & 1:
            out |= 1 << (31 - i)
    return out

def rotr(x, n):
    return ((x >> n) | (x << (32 - n))) & 0xFFFFFFFF

def wide(h):
    return h | (((h << 4) | (h >> 28)) & 0xFFFFFFFF) << 32

patterns = []
for j in range(8):
    patterns.append(("S%d as printed" % (j + 1), bytes(S[64 * j:64 * j + 64])))
    patterns.append(("S%d by group" % (j + 1), bytes(box(j, g) for g in range(64))))
    for form, f in (("standard", lambda x: x), ("rotated", lambda x: rotr(x, 1))):
        words = [f(after_p(j, box(j, g))) for g in range(64)]
        patterns.append(("S%d after P, %s, by group" % (j + 1, form), struct.pack("<16I", *words[:16])))
        patterns.append(("S%d after P, %s, by byte" % (j + 1, form),
                         struct.pack("<16I", *[words[v >> 2] for v in range(16)])))
        patterns.append(("S%d after P, %s, wide, by byte" % (j + 1, form),
                         struct.pack("<16Q", *[wide(words[v >> 2]) for v in range(16)])))
        patterns.append(("S%d after P, %s, wide, by group" % (j + 1, form),
                         struct.pack("<16Q", *[wide(w) for w in words[:16]])))

status = 0
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    found = [name for name, pattern in patterns if pattern in data]
    for name in found:
        print("%s holds an S-box table: %s" % (path, name), file=sys.stderr)
    if found:
        status = 1
    else:
        print("%s: no S-box table among %d forms" % (path, len(patterns)))
if len(sys.argv) < 3:
    print("no file given", file=sys.stderr)
    status = 1
sys.exit(status)
PY

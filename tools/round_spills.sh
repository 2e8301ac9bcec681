#!/usr/bin/env bash
# Counts, in each round function of a bitsliced object, the instructions, the
# vector stores to the stack and the instructions that read the stack: the
# state is reached through a pointer, so what touches the stack are spills.
# usage: tools/round_spills.sh build/native/src/CMakeFiles/zorvane_modules.dir/Des/bitslice_avx512.cpp.o
set -euo pipefail
objdump -d --no-show-raw-insn -C "$1" | /usr/bin/python3 -c '
import re, sys
funcs = {}
name = None
for line in sys.stdin:
    m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
    if m:
        name = m[2] if "::Round<" in m[2] else None
        if name: funcs[name] = []
        continue
    m = re.match(r"^\s+([0-9a-f]+):\t(.*)$", line)
    if name and m:
        funcs[name].append(m[2])
for name, body in funcs.items():
    st = sum(1 for t in body if re.match(r"vmov\w*\s+%[xyz]mm\d+,.*\(%r[sb]p\)", t))
    ld = sum(1 for t in body if re.search(r"\(%r[sb]p\)", t) and not re.match(r"vmov\w*\s+%[xyz]mm\d+,", t))
    kind = next((k for k in ("Avx512", "Avx2", "Lanes128") if "::" + k + "," in name), "?")
    short = kind + (" swapped" if ", true>" in name else "")
    print("%-17s one round: %d instructions, %d stack stores, %d stack reads" % (short, len(body), st, ld))
'

#!/usr/bin/env python3
"""Writes src/des_sbox_circuits.inc: each DES S-box as a circuit of AND, OR,
XOR and AND-NOT gates over whole machine words, for the bitsliced DES.

Method: an output bit of an S-box is a function of the six input bits b1..b6.
Split on the row bits b1 and b6, it is four functions of the column bits
b2..b5, chosen between by two levels of multiplexers (three gates each). The
sixteen column functions of one box are built greedily in one shared pool of
signals: a target already in the pool costs nothing, else the search tries
one gate over two pool signals, then two gates, and else splits the target on
one more column bit and builds both halves the same way.

Truth tables are 16-bit integers over the column bits: bit c of a table is
the value for column c (b2 the most significant bit of c). The S-box values
come from src/des_tables.hpp, which the script reads.

Usage: tools/gen_sbox_circuits.py > src/des_sbox_circuits.inc
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FULL = 0xFFFF


def read_sboxes():
    text = (ROOT / "src" / "des_tables.hpp").read_text()
    body = text[text.index("S[8][64]"):]
    body = body[body.index("{") + 1:]
    nums = [int(x) for x in re.findall(r"\d+", body[: body.index("};")])]
    assert len(nums) == 8 * 64
    return [nums[64 * i: 64 * (i + 1)] for i in range(8)]


def column_table(box, row, bit):
    t = 0
    for col in range(16):
        if (box[16 * row + col] >> (3 - bit)) & 1:
            t |= 1 << col
    return t


def var_table(k):  # column bit k: 0 for b2 ... 3 for b5
    t = 0
    for col in range(16):
        if (col >> (3 - k)) & 1:
            t |= 1 << col
    return t


OPS = {
    "and": lambda a, b: a & b,
    "or": lambda a, b: a | b,
    "xor": lambda a, b: a ^ b,
    "andnot": lambda a, b: a & ~b & FULL,  # a AND NOT b
}


class Circuit:
    def __init__(self):
        self.gates = []  # (name, op, a, b)
        self.pool = {}  # table -> name
        for k in range(4):
            self.pool[var_table(k)] = "c%d" % k
        # Halves split off deep in a search can be constant.
        self.pool[0] = "zero"
        self.pool[FULL] = "ones"

    def add(self, op, a, b):
        t = OPS[op](a, b)
        if t in self.pool:
            return t
        name = "t%d" % len(self.gates)
        self.gates.append((name, op, self.pool[a], self.pool[b]))
        self.pool[t] = name
        return t

    def one_gate(self, target):
        items = list(self.pool)
        for a in items:
            for b in items:
                for op in OPS:
                    if OPS[op](a, b) == target:
                        return (op, a, b)
        return None

    def two_gates(self, target):
        items = list(self.pool)
        inner = {}
        for a in items:
            for b in items:
                for op in OPS:
                    t = OPS[op](a, b)
                    if t not in self.pool and t not in inner:
                        inner[t] = (op, a, b)
        for a in items:
            if (target ^ a) in inner:
                return ("xor", a, target ^ a, inner[target ^ a])
            for t, how in inner.items():
                for op in ("and", "or", "andnot"):
                    if OPS[op](a, t) == target:
                        return (op, a, t, how)
                if OPS["andnot"](t, a) == target:
                    return ("andnot_r", a, t, how)
        return None

    def build(self, target, care_vars=(0, 1, 2, 3)):
        if target in self.pool:
            return target
        g = self.one_gate(target)
        if g:
            return self.add(*g)
        g = self.two_gates(target)
        if g:
            op, a, t, (iop, ia, ib) = g
            inner_t = self.add(iop, ia, ib)
            if op == "andnot_r":
                return self.add("andnot", inner_t, a)
            return self.add(op, a, inner_t)
        # Split on the column bit that leaves the cheapest halves.
        best = None
        for k in care_vars:
            v = var_table(k)
            hi = target & v
            lo = target & ~v & FULL
            # spread each half over both values of bit k
            shift = 1 << (3 - k)
            hi_full = hi | (hi >> shift)
            lo_full = lo | (lo << shift)
            score = (hi_full in self.pool) + (lo_full in self.pool)
            if best is None or score > best[0]:
                best = (score, k, hi_full, lo_full)
        _, k, hi_full, lo_full = best
        rest = tuple(x for x in care_vars if x != k)
        h = self.build(hi_full, rest)
        l = self.build(lo_full, rest)
        v = var_table(k)
        # lo ^ ((lo ^ hi) & v)
        d = self.add("xor", l, h)
        e = self.add("and", d, v)
        return self.add("xor", l, e)


def emit_box(index, box):
    c = Circuit()
    outs = []
    for bit in range(4):
        outs.append([c.build(column_table(box, row, bit)) for row in range(4)])
    # Keep only the gates that an output needs.
    live = {c.pool[t] for row in outs for t in row}
    for name, op, a, b in reversed(c.gates):
        if name in live:
            live.update((a, b))
    c.gates = [g for g in c.gates if g[0] in live]
    lines = []
    lines.append("// S%d: column functions, then the row multiplexers." % (index + 1))
    lines.append("template <class V>")
    lines.append("inline void S%d(V b1, V b2, V b3, V b4, V b5, V b6, V& o1, V& o2, V& o3, V& o4) {" % (index + 1))
    lines.append("    const V c0 = b2, c1 = b3, c2 = b4, c3 = b5;")
    lines.append("    [[maybe_unused]] const V zero = V::Zero(), ones = V::Ones();")
    for name, op, a, b in c.gates:
        expr = {"and": "%s & %s", "or": "%s | %s", "xor": "%s ^ %s", "andnot": "AndNot(%s, %s)"}[op] % (a, b)
        lines.append("    const V %s = %s;" % (name, expr))
    gates = len(c.gates)
    for bit in range(4):
        r0, r1, r2, r3 = (c.pool[t] for t in outs[bit])  # rows b1b6 = 00, 01, 10, 11
        lines.append("    {")
        lines.append("        const V lo = %s ^ ((%s ^ %s) & b6);" % (r0, r0, r1))
        lines.append("        const V hi = %s ^ ((%s ^ %s) & b6);" % (r2, r2, r3))
        lines.append("        o%d = lo ^ ((lo ^ hi) & b1);" % (bit + 1))
        lines.append("    }")
        gates += 9
    lines.append("}")
    lines.append("")
    return lines, gates


def main():
    boxes = read_sboxes()
    out = [
        "// Generated by tools/gen_sbox_circuits.py from src/des_tables.hpp; do not edit.",
        "// Each function computes the four output bits (o1 the most significant) of",
        "// one S-box for every lane at once. V provides &, |, ^, AndNot(a, b) = a & ~b,",
        "// V::Zero() and V::Ones().",
        "",
    ]
    total = []
    for i, box in enumerate(boxes):
        lines, gates = emit_box(i, box)
        out.extend(lines)
        total.append(gates)
    out.append("// Gates per box: " + ", ".join(str(g) for g in total) + ".")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

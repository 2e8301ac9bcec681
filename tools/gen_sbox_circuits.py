#!/usr/bin/env python3
"""Writes src/Des/sbox_circuits.inc: each DES S-box as a circuit of AND, OR,
XOR and AND-NOT gates over whole machine words, for the bitsliced DES.

Method: an output bit of an S-box is a function of the six input bits. Split
on two of them, the selectors u and v, it is four functions f00, f01, f10,
f11 of the other four (the inner bits), and out is put together from four
inner functions h0..h3 in one of two forms:
  mux:  h = f00, f01, f10, f11;  lo = h0 ^ ((h0 ^ h1) & v), likewise hi from
        h2, h3, and out = lo ^ ((lo ^ hi) & u)                 (9 gates)
  sum:  h = f00, f00^f01, f00^f10, f00^f01^f10^f11;
        out = h0 ^ (h1 & v) ^ ((h2 ^ (h3 & v)) & u)             (6 gates)
The sixteen inner functions of one box are built greedily in one shared pool
of signals: a target already in the pool costs nothing, else the search tries
one gate over two pool signals, then two gates, then three, and else splits
the target on one more inner bit and builds both halves the same way.
Every choice of the two selectors (in either order) and of the form is
tried, and for the best three of each box every order in which its four
outputs are built; each box keeps its smallest circuit (the first in a fixed
order on a tie), so the output is the same on every run.

Truth tables are 16-bit integers over the inner bits: bit c of a table is
the value for inner value c (the lowest-numbered inner input the most
significant bit of c). The S-box values come from src/Des/tables.hpp, which
the script reads.

Usage: tools/gen_sbox_circuits.py > src/Des/sbox_circuits.inc
"""
import itertools
import multiprocessing
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FULL = 0xFFFF


def read_sboxes():
    text = (ROOT / "src" / "Des" / "tables.hpp").read_text()
    body = text[text.index("S[8][64]"):]
    body = body[body.index("{") + 1:]
    nums = [int(x) for x in re.findall(r"\d+", body[: body.index("};")])]
    assert len(nums) == 8 * 64
    return [nums[64 * i: 64 * (i + 1)] for i in range(8)]


def sbox_bit(box, x, bit):
    """Output bit `bit` (0 the most significant) for the 6-bit input x, b1
    the most significant bit of x."""
    row = ((x >> 4) & 2) | (x & 1)
    col = (x >> 1) & 15
    return (box[16 * row + col] >> (3 - bit)) & 1


def cofactor(box, bit, sel, su, sv):
    """Truth table over the inner bits with selector u = su, v = sv."""
    inner = [i for i in range(6) if i not in sel]
    t = 0
    for c in range(16):
        x = 0
        for k, i in enumerate(inner):
            if (c >> (3 - k)) & 1:
                x |= 1 << (5 - i)
        if su:
            x |= 1 << (5 - sel[0])
        if sv:
            x |= 1 << (5 - sel[1])
        if sbox_bit(box, x, bit):
            t |= 1 << c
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

    def new_gates(self):
        """Every signal one new gate over the pool gives: table -> (op, a, b)."""
        items = list(self.pool)
        inner = {}
        for a in items:
            for b in items:
                for op in OPS:
                    t = OPS[op](a, b)
                    if t not in self.pool and t not in inner:
                        inner[t] = (op, a, b)
        return inner

    def two_gates(self, target):
        inner = self.new_gates()
        for a in list(self.pool):
            if (target ^ a) in inner:
                return ("xor", a, target ^ a, inner[target ^ a])
            for t, how in inner.items():
                for op in ("and", "or", "andnot"):
                    if OPS[op](a, t) == target:
                        return (op, a, t, how)
                if OPS["andnot"](t, a) == target:
                    return ("andnot_r", a, t, how)
        return None

    def three_gates(self, target):
        """Two new gates over the pool joined by a third: (p op q) op' (r op s)."""
        inner = self.new_gates()
        for t, how in inner.items():
            other = target ^ t
            if other in inner and other != t:
                return ("xor", t, how, other, inner[other])
        for t, how in inner.items():
            if t & target == target:  # t covers target: target = t & u
                for u, how2 in inner.items():
                    if t & u == target:
                        return ("and", t, how, u, how2)
            if t | target == target:  # t inside target: target = t | u
                for u, how2 in inner.items():
                    if t | u == target:
                        return ("or", t, how, u, how2)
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
        g = self.three_gates(target)
        if g:
            op, t, (o1, a1, b1), u, (o2, a2, b2) = g
            x = self.add(o1, a1, b1)
            y = self.add(o2, a2, b2)
            return self.add(op, x, y)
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


def targets(box, bit, sel, form):
    f00, f01, f10, f11 = (cofactor(box, bit, sel, su, sv) for su in (0, 1) for sv in (0, 1))
    if form == "mux":
        return [f00, f01, f10, f11]
    return [f00, f00 ^ f01, f00 ^ f10, f00 ^ f01 ^ f10 ^ f11]


def search(args):
    index, box, sel, form, order = args
    c = Circuit()
    outs = [None] * 4
    for bit in order:
        outs[bit] = [c.build(t) for t in targets(box, bit, sel, form)]
    # Keep only the gates that an output needs.
    live = {c.pool[t] for row in outs for t in row}
    for name, op, a, b in reversed(c.gates):
        if name in live:
            live.update((a, b))
    c.gates = [g for g in c.gates if g[0] in live]
    size = len(c.gates) + 4 * (9 if form == "mux" else 6)
    return size, index, sel, form, order, c, outs


def emit_box(found):
    size, index, sel, form, order, c, outs = found
    inner = [i for i in range(6) if i not in sel]
    b = ["b%d" % (i + 1) for i in range(6)]
    u, v = b[sel[0]], b[sel[1]]
    lines = []
    lines.append("// S%d: selectors %s and %s, %s form; %d gates." % (index + 1, u, v, form, size))
    lines.append("template <class V>")
    lines.append("inline void S%d(V b1, V b2, V b3, V b4, V b5, V b6, V& o1, V& o2, V& o3, V& o4) {" % (index + 1))
    lines.append("    const V c0 = %s, c1 = %s, c2 = %s, c3 = %s;" % tuple(b[i] for i in inner))
    lines.append("    [[maybe_unused]] const V zero = V::Zero(), ones = V::Ones();")
    # Each output right after the gates it needs, so that few values are live
    # at once (the compiler has 16 vector registers).
    by_name = {g[0]: g for g in c.gates}
    emitted = set()

    def emit(name):
        if name not in by_name or name in emitted:
            return
        _, op, a, bb = by_name[name]
        emit(a)
        emit(bb)
        expr = {"and": "%s & %s", "or": "%s | %s", "xor": "%s ^ %s", "andnot": "AndNot(%s, %s)"}[op] % (a, bb)
        lines.append("    const V %s = %s;" % (name, expr))
        emitted.add(name)

    for bit in range(4):
        h0, h1, h2, h3 = (c.pool[t] for t in outs[bit])
        for h in (h0, h1, h2, h3):
            emit(h)
        if form == "mux":
            lines.append("    const V lo%d = %s ^ ((%s ^ %s) & %s);" % (bit, h0, h0, h1, v))
            lines.append("    const V hi%d = %s ^ ((%s ^ %s) & %s);" % (bit, h2, h2, h3, v))
            lines.append("    o%d = lo%d ^ ((lo%d ^ hi%d) & %s);" % (bit + 1, bit, bit, bit, u))
        else:
            lines.append("    o%d = (%s ^ (%s & %s)) ^ ((%s ^ (%s & %s)) & %s);" % (bit + 1, h0, h1, v, h2, h3, v, u))
    lines.append("}")
    lines.append("")
    return lines


def main():
    boxes = read_sboxes()
    # First every ordered selector pair and form, outputs built in order,
    # then, for the three best of each box, every order of the outputs.
    jobs = [(i, box, sel, form, (0, 1, 2, 3)) for i, box in enumerate(boxes)
            for sel in itertools.permutations(range(6), 2)
            for form in ("mux", "sum")]
    with multiprocessing.Pool() as pool:
        first = pool.map(search, jobs)
        again = []
        for i, box in enumerate(boxes):
            mine = sorted((r for r in first if r[1] == i), key=lambda r: r[0])[:3]
            again += [(i, box, r[2], r[3], order) for r in mine for order in itertools.permutations(range(4))]
        results = first + pool.map(search, again)
    best = {}
    for r in results:  # in job order, so ties keep the first
        if r[1] not in best or r[0] < best[r[1]][0]:
            best[r[1]] = r
    out = [
        "// Generated by tools/gen_sbox_circuits.py from src/Des/tables.hpp; do not edit.",
        "// Each function computes the four output bits (o1 the most significant) of",
        "// one S-box for every lane at once. V provides &, |, ^, AndNot(a, b) = a & ~b,",
        "// V::Zero() and V::Ones().",
        "",
    ]
    for i in range(8):
        out.extend(emit_box(best[i]))
    out.append("// Gates per box: " + ", ".join(str(best[i][0]) for i in range(8)) + ".")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the DES S-box circuits for the bitsliced DES: each S-box as a
circuit of AND, OR, XOR and AND-NOT gates over whole machine words.

Method. Truth tables are 64-bit integers over the six inputs (bit x of a
table is the value for input x, b1 the most significant bit of x). The four
outputs of a box are built one after another in one shared pool of signals
(the six inputs, the constant ones, every gate made so far). A target comes
with a care mask, the inputs where its value matters; it is built by the
first of these that works:
  - a signal of the pool already agrees with it on the mask: no gate;
  - one gate over two pool signals;
  - two gates: one gate over the pool, joined with a pool signal;
  - three gates: two gates over the pool joined by an XOR;
  - a split on a selector s (an input, or a pool signal): the target is
    put together from signals that only have to agree with it on one side
    of s, each of them built the same way with the smaller mask:
      A ^ (s & B), A ^ AndNot(B, s)       A agrees on one side, B fixes
                                          the other (2 gates)
      A | (s & B), AndNot(A, s & B) ...   when A is already right where it
                                          must stay (2 gates)
      (s & B) | AndNot(A, s)              a full select (3 gates)
The selectors of the first two levels can be fixed; the first `look`
levels try every split and keep the cheapest, deeper levels take the split
whose halves look cheapest, a seeded random choice breaking ties.

Then a local search: drop the gates that only one output needs, build that
output again in the pool of the other three with random choices, keep the
result if it costs no more gates (now and then one more), and keep the
smallest circuit seen. Every choice comes from a fixed seed, so an entry
of FOUND always gives the same circuit.

  --search N        tries N random first choices for every box and prints
                    the best of each;
  --improve K       runs K rounds of local search from FOUND's first
                    choices (--seeds of them per box) and prints the best;
  no arguments      rebuilds the circuits of FOUND and writes the .inc to
                    standard output: the checked-in file is this output,
                    byte for byte.
Each mode uses at most four processes (--jobs).

The S-box values come from the FIPS 46-3 tables in src/Des/tables.hpp,
which the script reads.

Usage:
  tools/gen_sbox_circuits.py > src/Des/sbox_circuits.inc
"""
import argparse
import itertools
import multiprocessing
import random
import re
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
ALL = (1 << 64) - 1

# box -> ((selectors of the first two levels, order of the outputs, seed,
# levels that try every split, whether the first build tries three-gate
# joins), rounds of local search, its seed), from --search and --improve.
FOUND = {
    0: (((4, 1), (1, 2, 3, 0), 2, 3, True), 838, 1),  # 58 gates
    1: (((0, 1), (0, 3, 2, 1), 2, 3, True), 2502, 1),  # 54 gates
    2: (((0, 2), (3, 0, 1, 2), 0, 3, True), 136, 0),  # 57 gates
    3: (((5, 1), (3, 1, 2, 0), 3, 2, False), 0, 0),  # 46 gates
    4: (((0, 2), (1, 2, 3, 0), 1, 3, True), 2279, 0),  # 61 gates
    5: (((4, 0), (2, 1, 3, 0), 3, 3, True), 406, 1),  # 58 gates
    6: (((5, 1), (3, 1, 2, 0), 3, 2, True), 2860, 0),  # 59 gates
    7: (((5, 4), (3, 0, 2, 1), 3, 3, True), 493, 0),  # 53 gates
}


def read_sboxes():
    text = (ROOT / "src" / "Des" / "tables.hpp").read_text()
    body = text[text.index("S[8][64]"):]
    body = body[body.index("{") + 1:]
    nums = [int(x) for x in re.findall(r"\d+", body[: body.index("};")])]
    assert len(nums) == 8 * 64
    return [nums[64 * i: 64 * (i + 1)] for i in range(8)]


def output_tables(box):
    """The four output tables (o1 the most significant bit of the value)."""
    outs = [0, 0, 0, 0]
    for x in range(64):
        row = ((x >> 4) & 2) | (x & 1)
        col = (x >> 1) & 15
        value = box[16 * row + col]
        for q in range(4):
            if (value >> (3 - q)) & 1:
                outs[q] |= 1 << x
    return outs


def input_table(k):  # b(k + 1)
    t = 0
    for x in range(64):
        if (x >> (5 - k)) & 1:
            t |= 1 << x
    return t


OPS = ("and", "or", "xor", "andnot")


def apply(op, a, b):
    if op == "and":
        return a & b
    if op == "or":
        return a | b
    if op == "xor":
        return a ^ b
    return a & ~b & ALL


class Pool:
    """Signals: tables, and how each one was made (None for inputs)."""

    def __init__(self):
        self.tab = [input_table(k) for k in range(6)] + [ALL]
        self.how = [None] * 7
        self.names = ["b%d" % (k + 1) for k in range(6)] + ["ones"]
        self.arr = np.array(self.tab, dtype=np.uint64)
        self.index = {t: i for i, t in enumerate(self.tab)}

    def copy_state(self):
        return (list(self.tab), list(self.how), list(self.names), self.arr.copy(), dict(self.index))

    def set_state(self, s):
        self.tab, self.how, self.names, self.arr, self.index = list(s[0]), list(s[1]), list(s[2]), s[3].copy(), dict(s[4])

    def add(self, op, a, b):
        t = apply(op, self.tab[a], self.tab[b])
        if t in self.index:
            return self.index[t]
        i = len(self.tab)
        self.tab.append(t)
        self.how.append((op, a, b))
        self.names.append("t%d" % (i - 7))
        self.arr = np.append(self.arr, np.uint64(t))
        self.index[t] = i
        return i


def pick(rng, candidates):
    return candidates[rng.randrange(len(candidates))] if len(candidates) > 1 else candidates[0]


class Builder:
    def __init__(self, pool, rng, look, selectors=(), xor3=True):
        self.xor3 = xor3  # whether to try three-gate XOR joins
        self.selectors = selectors  # fixed selector for the first levels
        self.p = pool
        self.rng = rng
        self.look = look  # levels that try every split

    def free(self, t, m):
        hit = np.nonzero(((self.p.arr ^ np.uint64(t)) & np.uint64(m)) == 0)[0]
        return [int(i) for i in hit]

    def pairs(self):
        """Every one-gate result over the pool: tables, op codes, a, b."""
        a = self.p.arr
        n = len(a)
        ia, ib = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
        ia, ib = ia.ravel(), ib.ravel()
        sym = ia < ib
        va, vb = a[ia], a[ib]
        vals = [va[sym] & vb[sym], va[sym] | vb[sym], va[sym] ^ vb[sym], va[ia != ib] & ~vb[ia != ib]]
        codes = [np.full(int(sym.sum()), k) for k in range(3)] + [np.full(int((ia != ib).sum()), 3)]
        las = [ia[sym]] * 3 + [ia[ia != ib]]
        lbs = [ib[sym]] * 3 + [ib[ia != ib]]
        return np.concatenate(vals), np.concatenate(codes), np.concatenate(las), np.concatenate(lbs)

    def one_gate(self, t, m, pairs):
        vals, codes, las, lbs = pairs
        hit = np.nonzero(((vals ^ np.uint64(t)) & np.uint64(m)) == 0)[0]
        if len(hit) == 0:
            return None
        k = int(pick(self.rng, hit))
        return self.p.add(OPS[codes[k]], int(las[k]), int(lbs[k]))

    def two_gates(self, t, m, pairs):
        vals, codes, las, lbs = pairs
        tab = self.p.tab
        found = []
        for c in range(len(tab)):
            ct = tab[c]
            # (outer op, the mask on which the inner gate must agree, with what)
            tries = [("xor", m, t ^ ct)]
            if t & m & ~ct == 0:
                tries.append(("and", m & ct, t))
                tries.append(("andnot", m & ct, ~t & ALL))  # c & ~n
            if ct & m & ~t == 0:
                tries.append(("or", m & ~ct & ALL, t))
            if t & m & ct == 0:
                tries.append(("andnot_r", m & ~ct & ALL, t))  # n & ~c
            for op, mm, want in tries:
                hit = np.nonzero(((vals ^ np.uint64(want)) & np.uint64(mm)) == 0)[0]
                if len(hit):
                    found.append((op, c, int(pick(self.rng, hit))))
            if len(found) >= 8:
                break
        if not found:
            return None
        op, c, k = pick(self.rng, found)
        n = self.p.add(OPS[codes[k]], int(las[k]), int(lbs[k]))
        if op == "andnot_r":
            return self.p.add("andnot", n, c)
        return self.p.add(op, c, n)

    def three_gates(self, t, m, pairs):
        """Two new gates over the pool joined by an XOR."""
        vals, codes, las, lbs = pairs
        mm = np.uint64(m)
        keys = vals & mm
        want = (vals ^ np.uint64(t)) & mm
        hit = np.nonzero(np.isin(want, keys))[0]
        if len(hit) == 0:
            return None
        k = int(pick(self.rng, hit))
        k2 = int(np.nonzero(keys == want[k])[0][0])
        a = self.p.add(OPS[codes[k]], int(las[k]), int(lbs[k]))
        b = self.p.add(OPS[codes[k2]], int(las[k2]), int(lbs[k2]))
        return self.p.add("xor", a, b)

    def build(self, t, m, depth=0):
        t &= m
        hit = self.free(t, m)
        if hit:
            return pick(self.rng, hit)
        pairs = self.pairs()
        self._pairs = pairs
        g = self.one_gate(t, m, pairs)
        if g is not None:
            return g
        g = self.two_gates(t, m, pairs)
        if g is not None:
            return g
        if self.xor3:
            g = self.three_gates(t, m, pairs)
            if g is not None:
                return g
        splits = []
        if depth < len(self.selectors):
            choices = [self.selectors[depth]]
        else:
            choices = [k for k in range(6) if k not in self.selectors] + self.extra_selectors(m)
        for s in choices:
            st = self.p.tab[s]
            if m & st and m & ~st & ALL:
                for form in ("xor0", "xor1", "or0", "or1", "cut0", "cut1", "sel"):
                    splits.append((s, form))
        if depth < self.look:
            best = None
            for s, form in splits:
                base = len(self.p.tab)
                saved = self.p.copy_state()
                r = self.split(t, m, s, form, depth)
                if r is not None:
                    cost = len(self.p.tab) - base
                    if best is None or cost < best[0]:
                        best = (cost, self.p.copy_state(), r)
                self.p.set_state(saved)
            self.p.set_state(best[1])
            return best[2]
        # Deeper levels: the split whose halves look cheapest (a half already
        # in the pool counts 0, one gate 1, anything else 4), random on a tie.
        scored = []
        for s, form in splits:
            scored.append((self.estimate_split(t, m, s, form), self.rng.random(), s, form))
        scored.sort()
        for _, _, s, form in scored:
            r = self.split(t, m, s, form, depth)
            if r is not None:
                return r
        raise AssertionError("no split")

    def estimate(self, t, m, pairs):
        if self.free(t, m):
            return 0
        vals = pairs[0]
        if np.any(((vals ^ np.uint64(t)) & np.uint64(m)) == 0):
            return 1
        return 4

    def estimate_split(self, t, m, s, form):
        st = self.p.tab[s]
        on, off = m & st, m & ~st & ALL
        first, second = (off, on) if form.endswith("0") or form == "sel" else (on, off)
        pairs = self._pairs
        cost = {"sel": 3}.get(form, 2)
        if form == "sel":
            return cost + self.estimate(t, first, pairs) + self.estimate(t, second, pairs)
        hits = self.free(t & first, first)
        if not hits:
            return cost + self.estimate(t, first, pairs) + 3
        best = 99
        for a in hits[:6]:
            at = self.p.tab[a]
            if form.startswith("xor"):
                e = self.estimate(t ^ at, second, pairs)
            elif form.startswith("or"):
                if at & second & ~t:
                    continue
                e = self.estimate(t, second & ~at & ALL, pairs)
            else:
                if t & second & ~at:
                    continue
                e = self.estimate(~t & ALL, second & at, pairs)
            best = min(best, e)
        return cost + best

    def extra_selectors(self, m):
        # A few gates of the pool as selectors too, chosen at random.
        n = len(self.p.tab)
        if n <= 7:
            return []
        cand = list(range(7, n))
        self.rng.shuffle(cand)
        return cand[:2]

    def split(self, t, m, s, form, depth):
        st = self.p.tab[s]
        on, off = m & st, m & ~st & ALL
        if form in ("xor0", "xor1"):
            first, second = (off, on) if form == "xor0" else (on, off)
            a = self.build(t, first, depth + 1)
            b = self.build(t ^ self.p.tab[a], second, depth + 1)
            if form == "xor0":
                g = self.p.add("and", s, b)
            else:
                g = self.p.add("andnot", b, s)
            return self.p.add("xor", a, g)
        if form in ("or0", "or1", "cut0", "cut1"):
            first, second = (off, on) if form.endswith("0") else (on, off)
            a = self.build(t, first, depth + 1)
            at = self.p.tab[a]
            if form.startswith("or"):
                if at & second & ~t:
                    return None
                b = self.build(t, second & ~at & ALL, depth + 1)
                g = self.p.add("and", s, b) if form == "or0" else self.p.add("andnot", b, s)
                return self.p.add("or", a, g)
            if t & second & ~at:
                return None
            b = self.build(~t & ALL, second & at, depth + 1)
            g = self.p.add("and", s, b) if form == "cut0" else self.p.add("andnot", b, s)
            return self.p.add("andnot", a, g)
        a = self.build(t, off, depth + 1)
        b = self.build(t, on, depth + 1)
        return self.p.add("or", self.p.add("and", s, b), self.p.add("andnot", a, s))


def make_circuit(box, order, seed, look=1, selectors=(), xor3=True):
    outs = output_tables(box)
    pool = Pool()
    builder = Builder(pool, random.Random(seed), look, selectors, xor3)
    sig = [None] * 4
    for q in order:
        sig[q] = builder.build(outs[q], ALL)
        assert pool.tab[sig[q]] == outs[q]
    # Only the gates some output needs (a split that was tried and given up
    # leaves none, but a select may have made an unused half).
    live = set(sig)
    for i in range(len(pool.tab) - 1, 6, -1):
        if i in live:
            live.update(pool.how[i][1:])
    gates = sum(1 for i in live if i >= 7)
    return gates, pool, sig, live


def live_gates(pool, sig):
    live = set(sig)
    for i in range(len(pool.tab) - 1, 6, -1):
        if i in live:
            live.update(pool.how[i][1:])
    return live


def rebuild(box, pool, sig, step):
    """Drops the gates only output q needs and builds q again in the pool of
    the other three: step = (q, selectors, seed, look)."""
    q, selectors, seed, look = step
    keep = live_gates(pool, [sig[r] for r in range(4) if r != q])
    fresh = Pool()
    where = {i: i for i in range(7)}
    for i in sorted(keep):
        if i >= 7:
            op, a, b = pool.how[i]
            where[i] = fresh.add(op, where[a], where[b])
    new_sig = [where[sig[r]] if r != q else None for r in range(4)]
    new_sig[q] = Builder(fresh, random.Random(seed), look, selectors).build(output_tables(box)[q], ALL)
    assert fresh.tab[new_sig[q]] == output_tables(box)[q]
    return fresh, new_sig


def improve(box, first, rounds, seed, report=None):
    """Local search from the circuit of `first`: rebuild one output at a
    time with random choices; keep a rebuild that costs no more gates, now
    and then one that costs a gate more, and return the smallest circuit
    seen. The same arguments give the same circuit."""
    selectors, order, first_seed, look, xor3 = first
    gates, pool, sig, _ = make_circuit(box, order, first_seed, look, selectors, xor3)
    best = (gates, pool, sig)
    rng = random.Random(seed)
    sels = [()] + list(itertools.permutations(range(6), 2)) + [(k,) for k in range(6)]
    for done in range(rounds):
        sel = sels[rng.randrange(len(sels))]
        step = (rng.randrange(4), sel, rng.randrange(1 << 20), 1 if not sel else rng.choice((1, 2, 2)))
        p2, s2 = rebuild(box, pool, sig, step)
        g2 = sum(1 for i in live_gates(p2, s2) if i >= 7)
        if g2 <= gates or (g2 == gates + 1 and rng.random() < 0.05):
            gates, pool, sig = g2, p2, s2
            if gates < best[0]:
                best = (gates, pool, sig)
                if report:  # the same circuit again: (first, done + 1, seed)
                    print("%s: %d gates, %r" % (report, gates, (first, done + 1, seed)), file=sys.stderr, flush=True)
    return best


def replay(box, key):
    """The circuit of a FOUND entry."""
    first, rounds, seed = key
    gates, pool, sig = improve(box, first, rounds, seed)
    return gates, pool, sig, live_gates(pool, sig)


def improve_job(args):
    index, box, key = args
    first, rounds, seed = key
    return (index, improve(box, first, rounds, seed, "S%d" % (index + 1))[0], key)


def search_job(args):
    index, box, key = args
    selectors, order, seed, look, xor3 = key
    return make_circuit(box, order, seed, look, selectors, xor3)[0], index, key


def emit_box(index, box, key):
    gates, pool, sig, live = replay(box, key)
    order = sorted(range(4), key=lambda q: sig[q])
    lines = ["// S%d: %d gates." % (index + 1, gates),
             "template <class V>",
             "inline void S%d(V b1, V b2, V b3, V b4, V b5, V b6, V& o1, V& o2, V& o3, V& o4) {" % (index + 1)]
    uses_ones = any(pool.how[i] and 6 in pool.how[i][1:] for i in live if i >= 7)
    if uses_ones:
        lines.append("    const V ones = V::Ones();")
    names = {}
    count = [0]
    emitted = set()

    def name(i):
        return pool.names[i] if i < 7 else names[i]

    # Each output right after the gates it needs, so that few values are
    # live at once (the compiler has 16 vector registers).
    def emit(i):
        if i < 7 or i in emitted:
            return
        op, a, b = pool.how[i]
        emit(a)
        emit(b)
        names[i] = "t%d" % count[0]
        count[0] += 1
        expr = {"and": "%s & %s", "or": "%s | %s", "xor": "%s ^ %s", "andnot": "AndNot(%s, %s)"}[op]
        lines.append("    const V %s = %s;" % (names[i], expr % (name(a), name(b))))
        emitted.add(i)

    for q in order:
        emit(sig[q])
        lines.append("    o%d = o%d ^ %s;" % (q + 1, q + 1, name(sig[q])))
    lines.append("}")
    lines.append("")
    return gates, lines


def emit_job(args):
    return emit_box(*args)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--search", type=int, metavar="N", help="try N seeds per output order and box")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--boxes", default="12345678")
    ap.add_argument("--improve", type=int, metavar="K", help="K rounds of local search from FOUND")
    ap.add_argument("--seeds", type=int, default=1, help="local searches per box (--improve)")
    args = ap.parse_args()
    boxes = read_sboxes()
    if args.improve:
        jobs = [(i, boxes[i], (FOUND[i][0], args.improve, seed)) for seed in range(args.seeds)
                for i in (int(c) - 1 for c in args.boxes)]
        best = {}
        with multiprocessing.Pool(min(args.jobs, 4)) as pool:
            for i, gates, key in pool.imap(improve_job, jobs):
                if i not in best or gates < best[i][0]:
                    best[i] = (gates, key)
                    print("S%d: %d gates, %r" % (i + 1, gates, key), file=sys.stderr, flush=True)
        print("FOUND = {")
        for i in sorted(best):
            print("    %d: %r,  # %d gates" % (i, best[i][1], best[i][0]))
        print("}")
        return
    if args.search:
        # A fixed sample of the space: selectors, order of the outputs, seed
        # and lookahead, in an order fixed by one seed.
        space = [(sel, order, seed, look, True) for sel in itertools.permutations(range(6), 2)
                 for order in itertools.permutations(range(4)) for seed in range(4) for look in (2, 2, 2, 3)]
        random.Random(1).shuffle(space)
        jobs = [(i, boxes[i], key) for key in space[: args.search]
                for i in (int(c) - 1 for c in args.boxes)]
        best = {}
        with multiprocessing.Pool(min(args.jobs, 4)) as pool:
            for gates, i, key in pool.imap(search_job, jobs, chunksize=2):
                if i not in best or gates < best[i][0]:
                    best[i] = (gates, key)
                    print("S%d: %d gates, %s" % (i + 1, gates, key), file=sys.stderr, flush=True)
        print("FOUND = {")
        for i in sorted(best):
            print("    %d: (%s, 0, 0),  # %d gates" % (i, best[i][1], best[i][0]))
        print("}")
        return
    out = [
        "// Generated by tools/gen_sbox_circuits.py from the FIPS 46-3 S-box tables;",
        "// do not edit. Each function computes the four output bits (o1 the most",
        "// significant) of one S-box for every lane at once and XORs them into",
        "// o1..o4, each as soon as it is known, so that few values are live. V",
        "// provides &, |, ^, AndNot(a, b) = a & ~b and V::Ones().",
        "",
    ]
    with multiprocessing.Pool(min(args.jobs, 4)) as pool:
        done = pool.map(emit_job, [(i, boxes[i], FOUND[i]) for i in range(8)], chunksize=1)
    counts = []
    for gates, lines in done:
        counts.append(gates)
        out.extend(lines)
    out.append("// Gates per box: %s; %.1f on average." % (", ".join(map(str, counts)), sum(counts) / 8))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

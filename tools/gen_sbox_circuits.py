#!/usr/bin/python3
"""Writes the DES S-box circuits for the bitsliced DES from the circuits
that the search (tools/sbox_search) found and recorded:

  tools/sbox_search/found.txt          AND, OR, XOR and AND-NOT gates
                                       -> src/Des/sbox_circuits.inc
  tools/sbox_search/found_ternary.txt  any function of three signals too
                                       -> src/Des/sbox_circuits_ternary.inc
                                       (found.txt while there is none: its
                                       circuits, with gates merged)

A record holds, for each box, its gates in the search's text form ("tK = OP
x y [z]", OP one of and, or, xor, andnot, lut:0xNN; then "oQ = x") and, in
its comments, the command, the seeds of every worker and the time the
search took. The script checks every circuit against the S-box tables of
FIPS 46-3 (src/Des/tables.hpp) on all 64 inputs, orders its gates so that
few values are live at once, and writes the functions; the checked-in files
are its output, byte for byte.

Usage:
  tools/gen_sbox_circuits.py > src/Des/sbox_circuits.inc
  tools/gen_sbox_circuits.py --ternary > src/Des/sbox_circuits_ternary.inc
  tools/gen_sbox_circuits.py [--ternary] --live    live values per box
"""
import argparse
import itertools
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ALL = (1 << 64) - 1
AND, OR, XOR, ANDNOT = 0xC0, 0xFC, 0x3C, 0x30  # a&b, a|b, a^b, a&~b as three-input tables
OPS = {"and": AND, "or": OR, "xor": XOR, "andnot": ANDNOT}
INPUTS = ["b%d" % (k + 1) for k in range(6)] + ["ones"]


def read_sboxes():
    text = (ROOT / "src" / "Des" / "tables.hpp").read_text()
    body = text[text.index("S[8][64]"):]
    body = body[body.index("{") + 1:]
    nums = [int(x) for x in re.findall(r"\d+", body[: body.index("};")])]
    assert len(nums) == 8 * 64
    return [nums[64 * i: 64 * (i + 1)] for i in range(8)]


def output_tables(box):
    """The four output tables (o1 the most significant bit of the value);
    bit x of a table is the value for input x, b1 its most significant bit."""
    outs = [0, 0, 0, 0]
    for x in range(64):
        row = ((x >> 4) & 2) | (x & 1)
        col = (x >> 1) & 15
        value = box[16 * row + col]
        for q in range(4):
            if (value >> (3 - q)) & 1:
                outs[q] |= 1 << x
    return outs


def input_table(k):
    return sum(1 << x for x in range(64) if (x >> (5 - k)) & 1)


def lut(imm, a, b, c):
    r = 0
    for m in range(8):
        if (imm >> m) & 1:
            r |= (a if m & 4 else ~a) & (b if m & 2 else ~b) & (c if m & 1 else ~c)
    return r & ALL


def reads(imm):
    """Which of the three operands a table depends on."""
    return (((imm >> 4) ^ imm) & 0x0F != 0, ((imm >> 2) ^ imm) & 0x33 != 0, ((imm >> 1) ^ imm) & 0x55 != 0)


class Circuit:
    """gates: (imm, operands) with operands the signals the table reads;
    signals 0..6 are b1..b6 and ones, gate k is signal 7 + k."""

    def __init__(self, gates, outs):
        self.gates = gates
        self.outs = outs

    def tables(self):
        tab = [input_table(k) for k in range(6)] + [ALL]
        for imm, ops in self.gates:
            # the operands sit in the slots the table reads, in order
            x = [0, 0, 0]
            for k, s in zip([k for k in range(3) if reads(imm)[k]], ops):
                x[k] = tab[s]
            tab.append(lut(imm, *x))
        return tab


def parse_record(path):
    """{box: Circuit} from a record; an error names the line."""
    boxes = {}
    current = None
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        words = line.split("#", 1)[0].split()
        where = "%s:%d" % (path, number)
        if not words:
            continue
        if current is None:
            if not re.fullmatch(r"S[1-8]", words[0]) or len(words) != 1:
                sys.exit("%s: expected S1..S8, got %r" % (where, line))
            box = int(words[0][1]) - 1
            if box in boxes:
                sys.exit("%s: S%d twice" % (where, box + 1))
            current, names, gates, outs = box, {n: i for i, n in enumerate(INPUTS)}, [], [None] * 4
            continue
        if words == ["end"]:
            if None in outs:
                sys.exit("%s: S%d lacks an output" % (where, current + 1))
            boxes[current] = Circuit(gates, outs)
            current = None
            continue
        if len(words) < 3 or words[1] != "=":
            sys.exit("%s: bad line %r" % (where, line))

        def signal(name):
            if name not in names:
                sys.exit("%s: unknown signal %s" % (where, name))
            return names[name]

        if re.fullmatch(r"o[1-4]", words[0]) and len(words) == 3:
            outs[int(words[0][1]) - 1] = signal(words[2])
            continue
        op, args = words[2], words[3:]
        if op in OPS and len(args) == 2:
            imm = OPS[op]
        elif re.fullmatch(r"lut:0x[0-9A-Fa-f]{2}", op) and len(args) == 3:
            imm = int(op[4:], 16)
        else:
            sys.exit("%s: bad gate %r" % (where, line))
        if words[0] in names:
            sys.exit("%s: %s defined twice" % (where, words[0]))
        used = reads(imm)
        operands = tuple(signal(a) for a, u in zip(args, used) if u)
        names[words[0]] = 7 + len(gates)
        gates.append((imm, operands))
    if current is not None:
        sys.exit("%s: S%d has no end" % (path, current + 1))
    return boxes


def needed(c):
    need = set(c.outs)
    for i in range(len(c.gates) - 1, -1, -1):
        if 7 + i in need:
            need.update(c.gates[i][1])
    return need


def fused(c, q, need):
    """Whether output q can be folded into the gate that makes it (ternary
    form: that gate reads at most two signals and nothing else reads it)."""
    s = c.outs[q]
    if s < 7 or len(c.gates[s - 7][1]) > 2 or c.outs.count(s) > 1:
        return False
    return not any(s in c.gates[i][1] for i in range(len(c.gates)) if 7 + i in need)


def schedule(c, order, first_big, fold):
    """Gates in emission order, each output's XOR right after its last gate:
    the outputs in `order`, each after the gates it needs, depth first, the
    operand with the larger cone first if first_big."""
    size = {}

    def cone(s):
        if s < 7:
            return 0
        if s not in size:
            size[s] = 1 + sum(cone(o) for o in c.gates[s - 7][1])
        return size[s]

    seq, done = [], set(range(7))

    def visit(s):
        if s in done:
            return
        done.add(s)
        ops = list(c.gates[s - 7][1])
        if first_big:
            ops.sort(key=lambda o: -cone(o))
        for o in ops:
            visit(o)
        seq.append(("gate", s))

    for q in order:
        s = c.outs[q]
        if fold[q]:
            for o in c.gates[s - 7][1]:
                visit(o)
            seq.append(("fold", q))
            done.add(s)
        else:
            visit(s)
            seq.append(("out", q))
    return seq


def greedy(c, base):
    """The steps of `base` again, each time the ready step that makes the
    fewest new live values (a gate makes one, and frees each operand it
    reads last), ties going to the earlier step of `base`."""
    rank = {step: i for i, step in enumerate(base)}
    reads_of = {}
    for step in base:
        kind, x = step
        if kind == "gate":
            reads_of[step] = c.gates[x - 7][1]
        elif kind == "fold":
            reads_of[step] = c.gates[c.outs[x] - 7][1]
        else:
            reads_of[step] = (c.outs[x],)
    left = {}
    for step in base:
        for s in set(reads_of[step]):
            left[s] = left.get(s, 0) + 1
    made = set(range(7))
    todo = set(base)
    seq = []
    while todo:
        best = None
        for step in todo:
            if not all(s in made for s in reads_of[step]):
                continue
            frees = sum(1 for s in set(reads_of[step]) if left[s] == 1)
            key = ((1 if step[0] == "gate" else 0) - frees, rank[step])
            if best is None or key < best[0]:
                best = (key, step)
        step = best[1]
        todo.remove(step)
        seq.append(step)
        for s in set(reads_of[step]):
            left[s] -= 1
        if step[0] == "gate":
            made.add(step[1])
    return seq


def peak_live(c, seq):
    """Most values live at once: at each gate, the values made before it and
    read by it or later, plus its result (inputs count from the start)."""
    reads_at = []
    for kind, x in seq:
        if kind == "gate":
            reads_at.append(c.gates[x - 7][1])
        elif kind == "fold":
            reads_at.append(c.gates[c.outs[x] - 7][1])
        else:
            reads_at.append((c.outs[x],))
    last = {}
    for i, rs in enumerate(reads_at):
        for s in rs:
            last[s] = i
    live = {s for s in range(7) if s in last and s != 6}
    peak = total = 0
    for i, (kind, x) in enumerate(seq):
        if 6 in reads_at[i]:
            live.add(6)  # ones, from its first use
        if kind == "gate":
            now = len(live | {x})
            peak, total = max(peak, now), total + now
            live.add(x)
        live = {s for s in live if last.get(s, -1) > i}
    return peak, total


def best_schedule(c, ternary):
    need = needed(c)
    fold = [ternary and fused(c, q, need) for q in range(4)]
    best = None
    for order in itertools.permutations(range(4)):
        for first_big in (False, True):
            base = schedule(c, order, first_big, fold)
            for seq in (base, greedy(c, base)):
                key = peak_live(c, seq)
                if best is None or key < best[0]:
                    best = (key, seq)
    return best[0], best[1], fold


def check(c, box, index):
    tab = c.tables()
    want = output_tables(box)
    for q in range(4):
        if tab[c.outs[q]] != want[q]:
            sys.exit("the recorded circuit of S%d gives a wrong o%d" % (index + 1, q + 1))


TWO = {AND: "%s & %s", OR: "%s | %s", XOR: "%s ^ %s", ANDNOT: "AndNot(%s, %s)"}


def two_input(imm, ops):
    """The table as one of the two-input gates, or None."""
    if len(ops) == 2 and imm in TWO:
        return TWO[imm] % tuple(ops)
    return None


def spread(imm, ops):
    """A table over the signals it reads, as Ternary<IMM> of three signals,
    repeating the last when it reads fewer: the table of the call then
    ignores the repeats."""
    slots = [k for k in range(3) if reads(imm)[k]]
    full = list(ops) + [ops[-1]] * (3 - len(ops))
    new = 0
    for m in range(8):
        bits = [(m >> (2 - p)) & 1 for p in range(len(slots))]
        x = [0, 0, 0]
        for p, k in enumerate(slots):
            x[k] = bits[p]
        if (imm >> (x[0] << 2 | x[1] << 1 | x[2])) & 1:
            new |= 1 << m
    return new, full


def gate_expr(imm, names):
    expr = two_input(imm, names)
    if expr is not None:
        return expr
    new, full = spread(imm, names)
    return "Ternary<0x%02X>(%s)" % (new, ", ".join(full))


def fold_expr(q, imm, names):
    """o ^ g(x, y) as one Ternary of (o, x, y)."""
    slots = [k for k in range(3) if reads(imm)[k]]
    args = ["o%d" % (q + 1)] + list(names) + [names[-1]] * (2 - len(names))
    new = 0
    for m in range(8):
        o, bits = (m >> 2) & 1, [(m >> 1) & 1, m & 1][: len(slots)]
        x = [0, 0, 0]
        for p, k in enumerate(slots):
            x[k] = bits[p]
        if o ^ ((imm >> (x[0] << 2 | x[1] << 1 | x[2])) & 1):
            new |= 1 << m
    return "o%d = Ternary<0x%02X>(%s);" % (q + 1, new, ", ".join(args))


def without_ones(c):
    """The circuit with the constant ones folded into the tables of the gates
    that read it (a three-input gate needs no constant)."""
    gates = []
    for imm, ops in c.gates:
        args = [None] * 3
        for k, s in zip([k for k in range(3) if reads(imm)[k]], ops):
            args[k] = s
        for k in range(3):
            if args[k] == 6:
                bit = 4 >> k
                imm = sum(1 << m for m in range(8) if (imm >> (m | bit)) & 1)
        gates.append((imm, tuple(args[k] for k in range(3) if reads(imm)[k])))
    return Circuit(gates, c.outs)


def emit_box(index, c, ternary):
    if ternary:
        c = without_ones(c)
    (peak, _), seq, fold = best_schedule(c, ternary)
    need = needed(c)
    gates = sum(1 for s in need if s >= 7)
    xors = sum(1 for q in range(4) if not fold[q])
    if ternary:
        head = "// S%d: %d gates, %d instructions with the output XORs." % (index + 1, gates, gates + xors)
    else:
        head = "// S%d: %d gates." % (index + 1, gates)
    lines = [head, "template <class V>",
             "inline void S%d(V b1, V b2, V b3, V b4, V b5, V b6, V& o1, V& o2, V& o3, V& o4) {" % (index + 1)]
    if any(6 in c.gates[s - 7][1] for s in need if s >= 7):
        lines.append("    const V ones = V::Ones();")
    names = {s: INPUTS[s] for s in range(7)}
    for kind, x in seq:
        if kind == "gate":
            imm, ops = c.gates[x - 7]
            names[x] = "t%d" % (len(names) - 7)
            lines.append("    const V %s = %s;" % (names[x], gate_expr(imm, [names[o] for o in ops])))
        elif kind == "out":
            lines.append("    o%d = o%d ^ %s;" % (x + 1, x + 1, names[c.outs[x]]))
        else:
            imm, ops = c.gates[c.outs[x] - 7]
            lines.append("    " + fold_expr(x, imm, [names[o] for o in ops]))
    lines += ["}", ""]
    return gates, gates + xors, peak, lines


HEADER = [
    "// Generated by tools/gen_sbox_circuits.py from the FIPS 46-3 S-box tables;",
    "// do not edit. Each function computes the four output bits (o1 the most",
    "// significant) of one S-box for every lane at once and XORs them into",
    "// o1..o4, each as soon as it is known, so that few values are live. V",
]
GATES_BINARY = ["// provides &, |, ^, AndNot(a, b) = a & ~b and V::Ones()."]
GATES_TERNARY = [
    "// provides &, |, ^, AndNot(a, b) = a & ~b and Ternary<IMM>(a, b, c), any",
    "// function of three values: bit i of the result is bit (a << 2 | b << 1 | c)",
    "// of IMM, where a, b and c are bit i of the operands.",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ternary", action="store_true", help="the circuits with three-input gates")
    ap.add_argument("--record", help="the record to read (default: the checked-in one)")
    ap.add_argument("--live", action="store_true", help="print gates and live values per box")
    args = ap.parse_args()
    records = ROOT / "tools" / "sbox_search"
    record = args.record or str(records / "found.txt")
    if args.ternary and not args.record and (records / "found_ternary.txt").exists():
        record = str(records / "found_ternary.txt")
    circuits = parse_record(record)
    boxes = read_sboxes()
    if sorted(circuits) != list(range(8)):
        sys.exit("%s: not every box has a circuit" % record)
    out = HEADER + (GATES_TERNARY if args.ternary else GATES_BINARY) + [""]
    counts, instructions = [], []
    for i in range(8):
        check(circuits[i], boxes[i], i)
        gates, insns, peak, lines = emit_box(i, circuits[i], args.ternary)
        counts.append(gates)
        instructions.append(insns)
        out.extend(lines)
        if args.live:
            extra = ", %d instructions with the output XORs" % insns if args.ternary else ""
            print("S%d: %d gates%s, at most %d values live" % (i + 1, gates, extra, peak))
    if args.live:
        return
    summary = "// Gates per box: %s; %.3f on average." % (", ".join(map(str, counts)), sum(counts) / 8)
    if args.ternary:
        summary += "\n// Instructions with the output XORs: %s; %.3f on average." % (
            ", ".join(map(str, instructions)), sum(instructions) / 8)
    out.append(summary)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs the circuit search in rounds, several workers at once, and keeps
what it needs to write the record.

Each round gives every box one or more jobs (`sbox_search --rebuild` for a
fixed time), each starting from the smallest circuit found so far for its
box (or from --start in the first round) with a seed of its own. A job
writes its best circuit to DIR/jobs/<name>.txt whenever it shrinks and logs
to DIR/jobs/<name>.log, so a stop loses little; DIR/jobs.jsonl lists every
finished job (command, seed, start, wall and CPU time, result), and
`--record` turns that list into the record: for each box, the chain of jobs
that led to its smallest circuit, then the circuit.

  drive.py --dir DIR --start FILE --rounds R --seconds T [--jobs 6]
           [--extra BOXES] [--ternary]
  drive.py --dir DIR --record > tools/sbox_search/found.txt
"""
import argparse
import hashlib
import json
import re
import os
import shlex
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent


def cost_of(path):
    """The cost a job wrote on the first line of its circuit file."""
    try:
        first = Path(path).read_text().split("\n", 1)[0]
        return int(first.split()[2].rstrip(","))
    except (OSError, IndexError, ValueError):
        return None


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()[:16]


def load_jobs(d):
    f = d / "jobs.jsonl"
    return [json.loads(line) for line in f.read_text().splitlines()] if f.exists() else []


def best_per_box(jobs, start):
    """box -> (cost, circuit file, job name or None for the start)."""
    best = {}
    for box in range(1, 9):
        best[box] = (None, start, None)
    for j in jobs:
        b = j["box"]
        if j["cost"] is not None and (best[b][0] is None or j["cost"] < best[b][0]):
            best[b] = (j["cost"], j["out"], j["name"])
    return best


def run_round(args, d, rnd, jobs):
    best = best_per_box(jobs, args.start)
    # Each box: a job for every kind of start of --starts (the best so far,
    # the start file, or built anew), the boxes of --extra once more.
    queue = []
    boxes = [b for b in range(1, 9) if str(b) in args.boxes]
    for kind in args.starts.split(","):
        for b in boxes + [int(c) for c in args.extra if int(c) in boxes]:
            queue.append((b, kind))
    running = []
    exe = str(Path(args.exe).resolve())
    for n, (b, kind) in enumerate(queue):
        seed = 1000 * rnd + n
        name = "r%02d_s%d_%d" % (rnd, b, seed)
        if kind == "best":
            start, origin = best[b][1], best[b][2]
        else:
            start, origin = args.start, None
        out = d / "jobs" / (name + ".txt")
        modes = args.modes.split(";")
        cmd = [exe, "--box", str(b), "--start", str(start), "--seed", str(seed), "--seconds", str(args.seconds),
               "--out", str(out), "--tables", str(ROOT / "src" / "Des" / "tables.hpp")] + shlex.split(modes[(rnd - 1) % len(modes)])
        if kind == "fresh":
            cmd.append("--fresh")
        while len(running) >= args.jobs:
            running = [r for r in running if not finish(r, d)]
            time.sleep(2)
        log = open(d / "jobs" / (name + ".log"), "w")
        p = subprocess.Popen(["nice", "-n", "15"] + cmd, stdout=log, stderr=log)
        running.append({"p": p, "log": log, "t0": time.time(), "name": name, "box": b, "seed": seed, "cmd": cmd, "kind": kind,
                        "start": str(start), "start_digest": digest(start), "from": origin, "out": str(out)})
    while running:
        running = [r for r in running if not finish(r, d)]
        time.sleep(2)


def finish(r, d):
    pid, status, usage = os.wait4(r["p"].pid, os.WNOHANG)
    if pid == 0:
        return False
    r["p"].returncode = os.waitstatus_to_exitcode(status)
    r["log"].close()
    wall = time.time() - r["t0"]
    # CPU time of this child: the children's total grows by exactly it.
    entry = {k: r[k] for k in ("name", "box", "seed", "kind", "start", "start_digest", "from", "out")}
    entry["command"] = " ".join(shlex.quote(c) for c in r["cmd"])
    entry["wall_s"] = round(wall, 1)
    entry["cpu_s"] = round(usage.ru_utime + usage.ru_stime, 1)
    entry["cost"] = cost_of(r["out"])
    entry["steps_to_best"] = steps_to_best(r["log"].name)
    entry["rc"] = r["p"].returncode
    entry["t_end"] = round(time.time(), 1)
    with open(d / "jobs.jsonl", "a") as f:
        f.write(json.dumps(entry) + "\n")
    print("%s: S%d %s -> %s (%.0f s)" % (r["name"], r["box"], entry["from"], entry["cost"], wall), file=sys.stderr, flush=True)
    return True


def steps_to_best(log):
    """Steps (tries) of the job up to its last gain, from its log: the same
    job stopped there gives the same circuit."""
    steps = 0
    for line in Path(log).read_text().splitlines():
        words = line.replace("(", " ").split()
        for key in ("try", "step"):
            if key in words and words.index(key) + 1 < len(words) and words[words.index(key) + 1].isdigit():
                steps = int(words[words.index(key) + 1])
    return steps


def origin_of(j):
    if j["from"]:
        return j["from"]
    return "a circuit built anew" if j.get("kind") == "fresh" else "the start file " + j["start"]


def stop(d):
    """Ends the running jobs of DIR (the driver must be stopped first) and
    lists them as finished, with the time they ran."""
    done = {j["name"] for j in load_jobs(d)}
    tick = os.sysconf("SC_CLK_TCK")
    uptime = float(Path("/proc/uptime").read_text().split()[0])
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cmd = (proc / "cmdline").read_bytes().decode().split("\0")[:-1]
            stat = (proc / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if "--out" not in cmd or "sbox_search" not in Path(cmd[0]).name:
            continue
        out = Path(cmd[cmd.index("--out") + 1])
        if out.parent != d / "jobs" or out.stem in done:
            continue
        opts = dict(zip(cmd[1::2], cmd[2::2]))
        cpu = (int(stat[11]) + int(stat[12])) / tick
        wall = uptime - int(stat[19]) / tick
        os.kill(int(proc.name), 15)
        time.sleep(0.3)
        start = opts["--start"]
        entry = {"name": out.stem, "box": int(opts["--box"]), "seed": int(opts["--seed"]),
                 "kind": "fresh" if "--fresh" in cmd else "given", "start": start, "start_digest": digest(start),
                 "from": next((j["name"] for j in load_jobs(d) if j["out"] == start), None), "out": str(out),
                 "command": " ".join(shlex.quote(c) for c in cmd), "wall_s": round(wall, 1), "cpu_s": round(cpu, 1),
                 "cost": cost_of(out), "rc": "stopped", "steps_to_best": steps_to_best(out.with_suffix(".log")),
                 "t_end": round(time.time(), 1)}
        with open(d / "jobs.jsonl", "a") as f:
            f.write(json.dumps(entry) + "\n")
        print("stopped %s: %s" % (out.stem, entry["cost"]), file=sys.stderr)


def start_note(d, meta):
    """What the start file is, from DIR/start_note if there is one."""
    note = d / "start_note"
    return note.read_text().strip() if note.exists() else meta["start"]


def block_of(path, box):
    """The lines of box's circuit in a circuit file, "S<box>" to "end"."""
    out, inside = [], False
    for line in Path(path).read_text().splitlines():
        if line.strip() == "S%d" % box:
            inside = True
        if inside:
            out.append(line)
            if line.strip() == "end":
                return out
    sys.exit("%s has no circuit for S%d" % (path, box))


def wall_hours(d, jobs):
    """Hours in which at least one job ran."""
    spans = []
    for j in jobs:
        end = j.get("t_end")
        if end is None:  # the log was made when the job started
            log = Path(j["out"]).with_suffix(".log")
            born = subprocess.run(["stat", "-c", "%W", str(log)], capture_output=True, text=True).stdout.strip()
            end = float(born) + j["wall_s"]
        spans.append((end - j["wall_s"], end))
    spans.sort()
    total, reach = 0.0, None
    for a, b in spans:
        if reach is None or a > reach:
            total += b - a
            reach = b
        elif b > reach:
            total += b - reach
            reach = b
    return total / 3600


def record(d, start):
    jobs = load_jobs(d)
    by_name = {j["name"]: j for j in jobs}
    best = best_per_box(jobs, start)
    meta = json.loads((d / "meta.json").read_text())
    total_cpu = sum(j["cpu_s"] for j in jobs)
    # a ternary search counts instructions: gates and the output XORs it cannot fold
    unit = "instructions" if any("--ternary" in j["command"] for j in jobs) else "gates"
    lines = ["# Circuits found by tools/sbox_search (see drive.py), one block a box.",
             "# Commands (from the top of the checkout):"] + ["#   %s" % c for c in meta["commands"]] + [
             "# sbox_search@C: tools/sbox_search built at commit C (see the README);",
             "# DIR: the driver's directory. %d jobs, %.1f CPU hours in %.1f hours of wall"
             % (len(jobs), total_cpu / 3600, wall_hours(d, jobs)),
             "# time, in up to %d workers at once under nice -n 15." % meta["jobs"],
             "# The start: %s." % start_note(d, meta),
             "# Every job: name (round, box, seed), seed, wall and CPU seconds, %s found:" % unit]
    for j in jobs:
        lines.append("#   %s S%d seed %d: %.0f s wall, %.0f s CPU, %s" % (j["name"], j["box"], j["seed"], j["wall_s"], j["cpu_s"], j["cost"]))
    lines.append("# A job run again from its start with --generations set to its steps to")
    lines.append("# the best gives the same circuit.")
    for box in range(1, 9):
        cost, path, name = best[box]
        chain = []
        while name is not None:
            j = by_name[name]
            chain.append(j)
            name = j["from"]
        lines.append("")
        lines.append("# S%d: %s %s; the chain of jobs that found it, first to last:" % (box, cost, unit))
        if not chain:
            lines.append("#   the start circuit itself")
        for j in reversed(chain):
            lines.append("#   %s: seed %d, %.0f s wall, %.0f s CPU, %s %s after %s steps, from %s"
                         % (j["name"], j["seed"], j["wall_s"], j["cpu_s"], j["cost"], unit, j.get("steps_to_best"),
                            origin_of(j)))
            lines.append("#     %s" % j["command"])
        lines.extend(block_of(path, box))
    text = "\n".join(lines) + "\n"
    # Paths as a reader can use them.
    text = re.sub(r"\S*/sbox_search_([0-9a-f]{7,})", r"sbox_search@\1", text)
    text = text.replace(meta["start"], "START").replace(str(d), "DIR").replace(str(ROOT) + "/", "")
    sys.stdout.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--start")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--first-round", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=1200)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--boxes", default="12345678")
    ap.add_argument("--extra", default="", help="boxes that get one more job of each kind")
    ap.add_argument("--starts", default="best", help="kinds of start for each box: best, start, fresh")
    ap.add_argument("--modes", default="--windows 0.3 --look2 0.3 --joins 64 --worse 0.05",
                    help="search arguments, several separated by ';' taken in turn by the rounds")
    ap.add_argument("--exe", default=str(ROOT / "build" / "sbox_search"))
    ap.add_argument("--record", action="store_true")
    ap.add_argument("--stop", action="store_true", help="end the running jobs of DIR and list them")
    args = ap.parse_args()
    d = Path(args.dir)
    (d / "jobs").mkdir(parents=True, exist_ok=True)
    if args.stop:
        stop(d)
        return
    if args.record:
        meta = json.loads((d / "meta.json").read_text())
        record(d, meta["start"])
        return
    meta_path = d / "meta.json"
    meta = json.loads(meta_path.read_text()) if meta_path.exists() else {"wall_s": 0}
    meta.setdefault("commands", []).append(" ".join(shlex.quote(a) for a in sys.argv))
    meta.update({"start": meta.get("start") or str(Path(args.start).resolve()),
                 "jobs": args.jobs,
                 "commit": subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()})
    meta_path.write_text(json.dumps(meta))
    t0 = time.time()
    for rnd in range(args.first_round, args.first_round + args.rounds):
        run_round(args, d, rnd, load_jobs(d))
        meta["wall_s"] = meta.get("wall_s", 0) + time.time() - t0
        t0 = time.time()
        meta_path.write_text(json.dumps(meta))


if __name__ == "__main__":
    main()

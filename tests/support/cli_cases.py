#!/usr/bin/python3
"""The contract of the zorvane command line: runs the cases of
cli_cases.txt against a program and reports every difference.

usage: cli_cases.py [--native] [--windows] [--jobs N,...] [--name NAME] [--only TEXT] -- PROGRAM [ARG...]

PROGRAM [ARG...] is the command to test: the zorvane tool, or
`python3 -m zorvane`, or zorvane.exe with the Wine command line in front.
Cases marked "Needs = native" use what only the native tool offers (files,
CSV, the dataset options) and run only with --native. Cases marked
"Needs = posix" use what only a POSIX system has (/dev/full, /dev/stdin)
and are left out with --windows, each named with its Reason. NAME is how
the program names itself in "Try 'NAME --help'" (default: zorvane).
--only runs the cases whose name holds TEXT. --jobs 1,2,8 runs every case
once for each number, with "-j N" before its arguments: the output and
every message must be the same for any number of threads (only the native
tool has -j; python -m zorvane refuses it as an unknown option).

The file: a case is a run of "Field = value" lines, a blank line ends it,
a line that starts with "#" is a comment. Fields:
  Case = NAME          what the case shows (first)
  Args = WORDS         the arguments: shell words (shlex), then BYTES each
  Env = WORDS          NAME=VALUE words added to the environment
  Stdin = BYTES        standard input (default: empty)
  Stdout = BYTES       standard output, exactly (default: empty)
  Stderr = BYTES       standard error, exactly (default: empty)
  Stderr has = BYTES   instead: a part of standard error
  Exit = N             the exit status (default 0)
  File NAME = BYTES    a file made before the run
  Link NAME = TARGET   a symbolic link made before the run
  Then NAME = BYTES    the file's contents after the run
  Gone NAME = yes      no file NAME after the run
  Needs = WORDS        native, posix, or both
  Reason = TEXT        why a posix case cannot hold on Windows
BYTES take the escapes \\n \\r \\t \\0 \\\\ \\xHH, and \\s for a space
(surrounding spaces are not part of a value). {dir} in Args, Env, Stdin
and any BYTES stands for the folder of the case's files, which is also the
working directory. ZORVANE_KEY is removed from the environment, and the
program runs in a session of its own, with no terminal to ask a key on.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cli_cases.txt")
ESCAPE = re.compile(rb"\\(x[0-9A-Fa-f]{2}|.)")
SIMPLE = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"0": b"\0", b"\\": b"\\", b"s": b" "}
FIELDS = {"Case", "Args", "Env", "Stdin", "Stdout", "Stderr", "Stderr has", "Exit", "Needs", "Reason"}
NEEDS = {"native", "posix"}


class TableError(ValueError):
    pass


def unescape(text, where):
    def one(match):
        code = match.group(1)
        if code.startswith(b"x") and len(code) == 3:
            return bytes([int(code[1:], 16)])
        if code in SIMPLE:
            return SIMPLE[code]
        raise TableError(f"{where}: unknown escape \\{code.decode()}")
    return ESCAPE.sub(one, text.encode("utf-8"))


def read_cases(path):
    """The cases as dicts of field name to value, in file order, with "line"."""
    cases, case = [], {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines + [""], 1):
        line = raw.strip()
        if line.startswith("#"):
            continue
        if not line:
            if case:
                if "Case" not in case:
                    raise TableError(f"{path}:{case['line']}: a case without Case = NAME")
                cases.append(case)
            case = {}
            continue
        name, equals, value = line.partition("=")
        name, value = name.strip(), value.strip()
        if not equals:
            raise TableError(f"{path}:{number}: not a Field = value line")
        if name not in FIELDS and not re.fullmatch(r"(File|Link|Then|Gone) [\w.-]+", name):
            raise TableError(f"{path}:{number}: unknown field {name!r}")
        if name in case:
            raise TableError(f"{path}:{number}: second {name} in one case")
        if not case:
            case["line"] = number
        case[name] = value
    return cases


def run_case(case, program, name, jobs=None):
    """The differences between what the case expects and what the program did,
    with "-j JOBS" before the case's arguments when jobs is given."""
    where = f"{TABLE}:{case['line']}"
    with tempfile.TemporaryDirectory(prefix="zorvane-case-") as folder:
        def fill(value):
            return unescape(value, where).replace(b"{dir}", folder.encode())

        for field, value in case.items():
            if field.startswith("File "):
                with open(os.path.join(folder, field[5:]), "wb") as f:
                    f.write(fill(value))
            elif field.startswith("Link "):
                os.symlink(value, os.path.join(folder, field[5:]))
        env = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
        for word in shlex.split(case.get("Env", "")):
            key, _, value = word.partition("=")
            env[key] = value.replace("{dir}", folder)
        args = [fill(word) for word in shlex.split(case.get("Args", ""))]
        if jobs is not None:
            args = [b"-j", str(jobs).encode()] + args
        run = subprocess.run(program + args, input=fill(case.get("Stdin", "")), env=env, cwd=folder,
                             capture_output=True, timeout=120, start_new_session=True)

        problems = []
        expected = {"stdout": fill(case.get("Stdout", "")), "exit status": int(case.get("Exit", "0"))}
        seen = {"stdout": run.stdout, "exit status": run.returncode}
        if "Stderr has" in case:
            part = fill(case["Stderr has"]).replace(b"{name}", name.encode())
            if part not in run.stderr:
                problems.append(f"stderr lacks {part!r}: {run.stderr!r}")
        else:
            expected["stderr"] = fill(case.get("Stderr", "")).replace(b"{name}", name.encode())
            seen["stderr"] = run.stderr
        for what, value in expected.items():
            if seen[what] != value:
                problems.append(f"{what}: expected {value!r}\n{' ' * (len(what) + 2)}got      {seen[what]!r}")
        for field, value in case.items():
            path = os.path.join(folder, field[5:])
            if field.startswith("Then "):
                if not os.path.exists(path):
                    problems.append(f"no file {field[5:]} after the run")
                else:
                    with open(path, "rb") as f:
                        content = f.read()
                    if content != fill(value):
                        problems.append(f"file {field[5:]}: expected {fill(value)!r}, got {content!r}")
            elif field.startswith("Gone ") and os.path.exists(path):
                problems.append(f"file {field[5:]} is there after the run")
        leftovers = [n for n in os.listdir(folder) if n.startswith(".")]
        if leftovers:
            problems.append(f"temporary files left behind: {leftovers}")
        if run.returncode < 0:
            problems.append(f"ended by signal {-run.returncode}")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--native", action="store_true", help="also the cases only the native tool passes")
    parser.add_argument("--windows", action="store_true", help="leave out the cases that need a POSIX system")
    parser.add_argument("--name", default="zorvane", help="the name in \"Try 'NAME --help'\"")
    parser.add_argument("--only", default="", help="only the cases whose name holds this")
    parser.add_argument("--jobs", default="", help="run each case with -j N for each N of this list (1,2,8)")
    parser.add_argument("program", nargs="+", help="the command to test")
    options = parser.parse_args()

    cases = read_cases(TABLE)
    job_counts = [int(n) for n in options.jobs.split(",")] if options.jobs else [None]
    failed = skipped = ran = 0
    not_here = []
    for case in cases:
        if options.only not in case["Case"]:
            continue
        needs = set(case.get("Needs", "").split())
        if not needs <= NEEDS:
            raise TableError(f"{TABLE}:{case['line']}: Needs takes native and posix")
        if ("posix" in needs) != ("Reason" in case):
            raise TableError(f"{TABLE}:{case['line']}: a case that needs posix says why in Reason, and only such a case")
        if "native" in needs and not options.native:
            skipped += 1
            continue
        if "posix" in needs and options.windows:
            not_here.append(case)
            continue
        for jobs in job_counts:
            ran += 1
            problems = run_case(case, options.program, options.name, jobs)
            if problems:
                failed += 1
                at = "" if jobs is None else f" at -j {jobs}"
                print(f"FAIL {case['Case']}{at} ({TABLE}:{case['line']})")
                for problem in problems:
                    print("    " + problem.replace("\n", "\n    "))
    for case in not_here:
        print(f"LEFT OUT {case['Case']} ({TABLE}:{case['line']}): {case['Reason']}")
    print(f"{ran} runs of cases{' at -j ' + options.jobs if options.jobs else ''} of {' '.join(options.program)}: {ran - failed} passed, {failed} failed"
          + (f", {skipped} left out (native only)" if skipped else "")
          + (f", {len(not_here)} left out (POSIX only)" if not_here else ""))
    return 1 if failed or not ran else 0


if __name__ == "__main__":
    sys.exit(main())

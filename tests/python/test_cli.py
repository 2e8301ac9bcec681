"""`python -m zorvane`, run as users run it: the zorvane tool's contract (the
shared case table of tests/support) for what it offers, what it alone says,
long lines, and outputs that cannot be written."""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import NamedTuple

import zorvane

HELLO = b"69DF83D4B603224C879727B45A639F90"  # "Hello, World!" under "K"
KEY_K = {"ZORVANE_KEY": "K"}

SHARED_CASES = Path(__file__).resolve().parents[1] / "support" / "cli_cases.py"


class Case(NamedTuple):
    name: str
    args: list
    stdin: bytes = b""
    stdout: bytes = b""
    status: int = 0
    stderr: bytes = b""  # exactly
    env: dict = {}


TRY = b"Try 'python -m zorvane --help' for more information.\n"
LEFT_OUT = b"is not offered by python -m zorvane: redirect standard input and output, or use the zorvane tool\n"

# What python -m zorvane has beyond the shared table's cases for every
# program: options it leaves out, and the key sources that the table marks
# for the native tool because they come with its --input.
CASES = [
    Case("--output is left out", ["md5", "--output", "f"], status=2,
         stderr=b"zorvane: option '--output' " + LEFT_OUT + TRY),
    Case("-i is left out", ["md5", "-zi", "f"], status=2, stderr=b"zorvane: option '-i' " + LEFT_OUT + TRY),
    Case("--csv is no option here", ["decrypt", "--csv"], status=2, stderr=b"zorvane: unknown option '--csv'\n" + TRY),
    Case("--key-file - reads the key from standard input when the records are arguments",
         ["decrypt", "--key-file", "-", HELLO.decode()], stdin=b"K\r\n", stdout=b"Hello, World!\n"),
    Case("--key-file - is refused when the records come from standard input", ["encrypt", "--key-file", "-"],
         stdin=b"K\nHello\n", status=2,
         stderr=b"zorvane: --key-file - reads the key from standard input, which carries the records: give them "
                b"as arguments\n" + TRY),
    Case("a key file that is standard input, which carries the records, is refused",
         ["encrypt", "--key-file", "/dev/stdin"], stdin=b"K\nHello, World!\n", status=2,
         stderr=b"zorvane: the key file '/dev/stdin' is the input: the records would be read as the key\n" + TRY),
    Case("a key file that never ends is refused at 4096 bytes", ["encrypt", "--key-file", "/dev/zero", "x"], status=3,
         stderr=b"zorvane: the key file '/dev/zero' is longer than 4096 bytes: it is no key\n"),
    Case("a key file of 4096 bytes is a key", ["encrypt", "--key-file", "-", "x"], stdin=b"k" * 4096,
         stdout=zorvane.encry_str_hex(b"x", b"k" * 8).encode() + b"\n",
         stderr=b"zorvane: notice: the key has 4096 bytes; only its first 8 bytes count\n"),
    Case("a key on standard input over 4096 bytes", ["encrypt", "--key-file", "-", "x"], stdin=b"k" * 4097, status=3,
         stderr=b"zorvane: the key on standard input is longer than 4096 bytes: it is no key\n"),
    Case("a key file that is a directory", ["encrypt", "--key-file", "{dir}", "x"], status=3,
         stderr=b"zorvane: cannot read key file '{dir}': Is a directory\n"),
]

PYTHON = [sys.executable, "-m", "zorvane"]


def run(program, args, stdin=b"", env=None, **kwargs):
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update(env or {})
    return subprocess.run(program + args, input=stdin, env=base, capture_output=True, timeout=300, **kwargs)


class Contract(unittest.TestCase):
    def test_the_shared_table(self):
        # The tool's contract (tests/support/cli_cases.txt): every case that
        # does not need the native tool.
        done = subprocess.run([sys.executable, str(SHARED_CASES), "--name", "python -m zorvane", "--"] + PYTHON,
                              capture_output=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout.decode() + done.stderr.decode())

    def test_cases_of_python_m_zorvane(self):
        with tempfile.TemporaryDirectory() as d:
            for case in CASES:
                with self.subTest(case.name):
                    done = run(PYTHON, [a.replace("{dir}", d) for a in case.args], case.stdin, case.env)
                    self.assertEqual((done.stdout, done.returncode, done.stderr),
                                     (case.stdout, case.status, case.stderr.replace(b"{dir}", d.encode())))

    def test_help_says_what_it_leaves_out(self):
        done = run(PYTHON, ["--help"])
        self.assertEqual(done.returncode, 0)
        for word in [b"md5", b"encrypt", b"decrypt", b"--key-file", b"ZORVANE_KEY", b"--keep-going", b"-z",
                     b"Exit status", b"Left out", b"--input and --output", b"--csv", b"zorvane --help"]:
            self.assertIn(word, done.stdout)


class Streams(unittest.TestCase):
    def test_many_records_in_chunks(self):
        # Records on both sides of every chunk boundary of the reader.
        records = [b"%d" % i * (i % 7) for i in range(300_000)]
        data = b"\n".join(records) + b"\n"
        done = run(PYTHON, ["encrypt"], data, KEY_K)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        hexes = done.stdout.split(b"\n")[:-1]
        self.assertEqual(hexes, [h.encode() for h in zorvane.encry_str_hex_many(records, b"K")])
        back = run(PYTHON, ["decrypt"], done.stdout, KEY_K)
        self.assertEqual(back.stdout, data)

    def test_a_long_line_takes_linear_time(self):
        # Joined pieces grow a long line in time linear in its length: four
        # times the line may not take more than eight times as long (a line
        # rebuilt at every chunk read takes sixteen times as long).
        seconds = {}
        for mib in (10, 40):
            line = b"x" * (mib << 20)
            start = time.monotonic()
            done = run(PYTHON, ["md5"], line + b"\n")
            seconds[mib] = time.monotonic() - start
            self.assertEqual(done.stdout, hashlib.md5(line).hexdigest().encode() + b"\n")
        print(f"\nmd5 of a 10 MiB line {seconds[10]:.2f} s, of a 40 MiB line {seconds[40]:.2f} s", file=sys.stderr)
        self.assertLess(seconds[40], 8 * seconds[10])

    def test_an_output_that_cannot_be_written(self):
        def shell(redirect, args):
            return subprocess.run(["sh", "-c", f'exec "$@" {redirect}', "sh"] + PYTHON + args, capture_output=True,
                                  timeout=60)
        cases = [
            (">/dev/full", ["md5", "abc"], b"zorvane: cannot write standard output: No space left on device\n"),
            (">&-", ["md5", "abc"], b"zorvane: cannot write standard output: it was closed\n"),
            (">&- </dev/null", ["md5"], b"zorvane: cannot write standard output: it was closed\n"),
            ("<&-", ["md5"], b"zorvane: cannot read standard input: it was closed\n"),
            ("<&-", ["decrypt", "--key-file", "-", "00"],
             b"zorvane: cannot read the key from standard input: it was closed\n"),
            # as the tool: the status alone for its help and version
            (">/dev/full", ["--help"], b""),
            (">&-", ["--version"], b""),
        ]
        for redirect, args, message in cases:
            with self.subTest(redirect, args=args):
                done = shell(redirect, args)
                self.assertEqual((done.returncode, done.stderr), (3, message))

    def test_closed_standard_error_keeps_messages_out_of_the_data(self):
        done = subprocess.run(["sh", "-c", 'exec "$@" 2>&-', "sh"] + PYTHON + ["decrypt", "--keep-going", "zz", HELLO.decode()],
                              capture_output=True, timeout=60, env={**os.environ, **KEY_K})
        self.assertEqual((done.returncode, done.stdout), (1, b"\nHello, World!\n"))


if __name__ == "__main__":
    unittest.main()

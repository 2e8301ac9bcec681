"""`python -m zorvane`, run as users run it: the zorvane tool's records,
messages and exit statuses for what it offers. When ZORVANE_CLI names the
tool, the same table runs against it, so that the two cannot drift apart."""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
from typing import NamedTuple

import zorvane

HELLO = b"69DF83D4B603224C879727B45A639F90"  # "Hello, World!" under "K"
LINES = b"43EB9A2C6BB587374331D094A74F6646EEE685E50AC9C35A"  # "line one\nline two" under "K"
SECOND = b"161FC6DD4AF4F22E"  # "second" under "K"
NEWLINE_INSIDE = b"8E6BE5CEAD8AD14A"  # "a\nb" under "K"
ZERO_INSIDE = b"2AA2C82FE177DA35"  # "a\0b" under "K"
MD5_ABC = b"900150983cd24fb0d6963f7d28e17f72"
MD5_EMPTY = b"d41d8cd98f00b204e9800998ecf8427e"
KEY_K = {"ZORVANE_KEY": "K"}
NOT_HEX_2 = b"zorvane: record 2: Error: not a Hex String\n"
LINE_CANNOT_CARRY = (b"the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)")


class Case(NamedTuple):
    name: str
    args: list
    stdin: bytes = b""
    stdout: bytes = b""
    status: int = 0
    stderr: bytes = b""  # exactly, less a usage error's "Try ..." line, which names the program
    env: dict = {}


CASES = [
    Case("md5 of arguments", ["md5", "abc", ""], stdout=MD5_ABC + b"\n" + MD5_EMPTY + b"\n"),
    Case("md5 of lines: a carriage return stays, the last line needs no newline", ["md5"], stdin=b"abc\r\nabc",
         stdout=b"8ae0dd80d1260fd836d8dd1624fed14e\n" + MD5_ABC + b"\n"),
    Case("-- ends the options", ["md5", "--", "-x"], stdout=b"d25c186e3f3096a9ff4a918f7b3141d4\n"),
    Case("md5 -z", ["md5", "-z"], stdin=b"abc\0abc\r", stdout=MD5_ABC + b"\0" + b"8ae0dd80d1260fd836d8dd1624fed14e\0"),
    Case("empty input gives no records", ["md5"]),
    Case("an empty line is an empty record", ["encrypt"], stdin=b"\n", stdout=b"\n", env=KEY_K),
    Case("empty records between others", ["md5"], stdin=b"abc\n\n\nabc\n",
         stdout=MD5_ABC + b"\n" + MD5_EMPTY + b"\n" + MD5_EMPTY + b"\n" + MD5_ABC + b"\n"),
    Case("key from ZORVANE_KEY", ["encrypt", "Hello, World!"], stdout=HELLO + b"\n", env=KEY_K),
    Case("key file from Windows: one \\r\\n dropped", ["decrypt", "--key-file", "{dir}/key-crlf", HELLO.decode()],
         stdout=b"Hello, World!\n"),
    Case("key file with two newlines: one dropped", ["encrypt", "--key-file={dir}/key-two-newlines", "Hello, World!"],
         stdout=b"2896155150FE6512EAB8D62E36815FE1\n"),
    Case("--key works and warns", ["encrypt", "--key", "K", "Hello, World!"], stdout=HELLO + b"\n",
         stderr=b"zorvane: warning: other users of this machine can see a key given with --key; "
                b"use --key-file or ZORVANE_KEY\n"),
    Case("a long key gets a notice", ["encrypt", "Hello, World!"], stdout=b"9AD0B4F8B6AB6007AE24804B509EF809\n",
         stderr=b"zorvane: notice: the key has 9 bytes; only its first 8 bytes count\n",
         env={"ZORVANE_KEY": "123456789"}),
    Case("an empty ZORVANE_KEY is the empty key", ["encrypt", "Hello, World!"],
         stdout=b"724D6F26690FEE4E54B6C2DE089FC59C\n", env={"ZORVANE_KEY": ""}),
    Case("lowercase hex and a carriage return", ["decrypt", "-z"], stdin=HELLO.lower() + b"\r",
         stdout=b"Hello, World!\0", env=KEY_K),
    Case("a bad record stops the run after the ones before it", ["decrypt", HELLO.decode(), "zz", HELLO.decode()],
         stdout=b"Hello, World!\n", status=1, stderr=NOT_HEX_2, env=KEY_K),
    Case("...also on standard input", ["decrypt"], stdin=HELLO + b"\nzz\n" + HELLO + b"\n",
         stdout=b"Hello, World!\n", status=1, stderr=NOT_HEX_2, env=KEY_K),
    Case("--keep-going: an empty record in its place, and a count", ["decrypt", "--keep-going"],
         stdin=HELLO + b"\nzz\n" + HELLO + b"\n", stdout=b"Hello, World!\n\nHello, World!\n", status=1,
         stderr=NOT_HEX_2 + b"zorvane: 1 of 3 records were bad\n", env=KEY_K),
    Case("a decrypted newline is never written as a line", ["decrypt", "--keep-going", NEWLINE_INSIDE.decode(),
         HELLO.decode()], stdout=b"\nHello, World!\n", status=1,
         stderr=b"zorvane: record 1: " + LINE_CANNOT_CARRY + b"\nzorvane: 1 of 2 records were bad\n", env=KEY_K),
    Case("...nor a zero byte", ["decrypt"], stdin=HELLO + b"\n" + ZERO_INSIDE, stdout=b"Hello, World!\n", status=1,
         stderr=b"zorvane: record 2: " + LINE_CANNOT_CARRY + b"\n", env=KEY_K),
    Case("-z cannot carry a zero byte", ["decrypt", "-z"], stdin=ZERO_INSIDE, status=1,
         stderr=b"zorvane: record 1: the decrypted text holds a zero byte, which -z records cannot carry\n", env=KEY_K),
    Case("-z carries texts with newlines", ["encrypt", "-z"], stdin=b"line one\nline two\0second",
         stdout=LINES + b"\0" + SECOND + b"\0", env=KEY_K),
    Case("-z gives them back", ["decrypt", "--null"], stdin=LINES + b"\0" + SECOND + b"\0",
         stdout=b"line one\nline two\0second\0", env=KEY_K),
    Case("encrypt refuses a last zero byte", ["encrypt"], stdin=b"a\0b\nb\0\n", stdout=ZERO_INSIDE + b"\n", status=1,
         stderr=b"zorvane: record 2: Error: the last char is NULL char.\n", env=KEY_K),
    Case("no key", ["encrypt", "x"], status=2,
         stderr=b"zorvane: no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY\n"),
    Case("a missing key file", ["encrypt", "--key-file", "{dir}/missing", "x"], status=3,
         stderr=b"zorvane: cannot read key file '{dir}/missing': No such file or directory\n"),
    Case("a key file that is a directory", ["encrypt", "--key-file", "{dir}", "x"], status=3,
         stderr=b"zorvane: cannot read key file '{dir}': Is a directory\n"),
    Case("two keys", ["decrypt", "--key", "K", "--key-file", "{dir}/key-crlf"], status=2,
         stderr=b"zorvane: give the key once: --key-file FILE or --key KEY\n"),
    Case("unknown command", ["hash", "x"], status=2, stderr=b"zorvane: unknown command 'hash' (md5, encrypt or decrypt)\n"),
    Case("no command", [], status=2, stderr=b"zorvane: no command given (md5, encrypt or decrypt)\n"),
    Case("unknown option", ["md5", "--bogus"], status=2, stderr=b"zorvane: unknown option '--bogus'\n"),
    Case("unknown short option", ["md5", "-q"], status=2, stderr=b"zorvane: unknown option '-q'\n"),
    Case("a value is missing", ["encrypt", "--key-file"], status=2, stderr=b"zorvane: option '--key-file' needs a value\n"),
    Case("a flag takes no value", ["md5", "--null=1"], status=2, stderr=b"zorvane: option '--null' takes no value\n"),
    Case("md5 takes no key", ["md5", "--key=K"], status=2, stderr=b"zorvane: md5 takes no key\n"),
    Case("--version", ["--version"], stdout=b"zorvane " + zorvane.__version__.encode() + b"\n"),
]

# What python -m zorvane alone has to say.
PYTHON_ONLY = [
    Case("--output is left out", ["md5", "--output", "f"], status=2,
         stderr=b"zorvane: option '--output' is not offered by python -m zorvane: redirect standard input and "
                b"output, or use the zorvane tool\n"),
    Case("-i is left out", ["md5", "-zi", "f"], status=2,
         stderr=b"zorvane: option '-i' is not offered by python -m zorvane: redirect standard input and "
                b"output, or use the zorvane tool\n"),
]

PYTHON = [sys.executable, "-m", "zorvane"]


def run(program, args, stdin=b"", env=None, **kwargs):
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update(env or {})
    return subprocess.run(program + args, input=stdin, env=base, capture_output=True, timeout=300, **kwargs)


class Table(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        for name, content in (("key-crlf", b"K\r\n"), ("key-two-newlines", b"K\n\n")):
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(content)

    def check(self, program, cases):
        d = self.dir.name
        for case in cases:
            with self.subTest(program=program[-1], case=case.name):
                done = run(program, [a.replace("{dir}", d) for a in case.args], case.stdin, case.env)
                stderr = b"".join(line for line in done.stderr.splitlines(keepends=True)
                                  if not line.startswith(b"Try '"))
                self.assertEqual((done.stdout, done.returncode, stderr),
                                 (case.stdout, case.status, case.stderr.replace(b"{dir}", d.encode())))

    def test_python_m_zorvane(self):
        self.check(PYTHON, CASES + PYTHON_ONLY)

    @unittest.skipUnless(os.environ.get("ZORVANE_CLI"), "ZORVANE_CLI names no tool to compare with")
    def test_the_tool_gives_the_same(self):
        self.check([os.environ["ZORVANE_CLI"]], CASES)

    def test_usage_errors_name_the_program(self):
        done = run(PYTHON, ["md5", "--bogus"])
        self.assertTrue(done.stderr.endswith(b"Try 'python -m zorvane --help' for more information.\n"))

    def test_help_says_what_it_leaves_out(self):
        done = run(PYTHON, ["--help"])
        self.assertEqual(done.returncode, 0)
        for word in [b"md5", b"encrypt", b"decrypt", b"--key-file", b"ZORVANE_KEY", b"--keep-going", b"-z",
                     b"Exit status", b"Left out", b"--input and --output", b"zorvane --help"]:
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
        cases = [
            ("a full device", ">/dev/full", "No space left on device"),
            ("standard output closed", ">&-", "Bad file descriptor"),
        ]
        for name, redirect, reason in cases:
            for args in (["md5", "abc"], ["--help"]):
                with self.subTest(name, args=args):
                    done = subprocess.run(["sh", "-c", f'exec "$@" {redirect}', "sh"] + PYTHON + args,
                                          capture_output=True, timeout=60)
                    self.assertEqual((done.returncode, done.stderr),
                                     (3, f"zorvane: cannot write standard output: {reason}\n".encode()))
        # Nothing to write: nothing fails.
        done = subprocess.run(["sh", "-c", 'exec "$@" >&- </dev/null', "sh"] + PYTHON + ["md5"],
                              capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_closed_standard_error_keeps_messages_out_of_the_data(self):
        done = subprocess.run(["sh", "-c", 'exec "$@" 2>&-', "sh"] + PYTHON + ["decrypt", "--keep-going", "zz", HELLO.decode()],
                              capture_output=True, timeout=60, env={**os.environ, **KEY_K})
        self.assertEqual((done.returncode, done.stdout), (1, b"\nHello, World!\n"))


if __name__ == "__main__":
    unittest.main()

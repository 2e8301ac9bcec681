"""The zorvane command-line tool end to end, run as a user runs it. The
binary is named by ZORVANE_CLI. Expected cipher texts come from the shared
vectors or from an independent DES (OpenSSL, Python's cryptography)."""

import hashlib
import os
import pty
import random
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest
from typing import NamedTuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vectors import read_vectors  # noqa: E402

CLI = os.environ["ZORVANE_CLI"]

HELLO = b"69DF83D4B603224C879727B45A639F90"  # "Hello, World!" under the key "K"
LINES = b"43EB9A2C6BB587374331D094A74F6646EEE685E50AC9C35A"  # "line one\nline two" under "K"
SECOND = b"161FC6DD4AF4F22E"  # "second" under "K"
NEWLINE_INSIDE = b"8E6BE5CEAD8AD14A"  # "a\nb" under "K"
ZERO_INSIDE = b"2AA2C82FE177DA35"  # "a\0b" under "K"
MD5_ABC = b"900150983cd24fb0d6963f7d28e17f72"
MD5_EMPTY = b"d41d8cd98f00b204e9800998ecf8427e"
NOT_HEX = b"zorvane: record 2: Error: not a Hex String\n"
LINE_CANNOT_CARRY = b"the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)"


class Case(NamedTuple):
    name: str
    args: list
    stdin: bytes = b""
    stdout: bytes = b""
    status: int = 0
    stderr: object = b""  # bytes: exactly this; str: a part of it
    env: dict = {}


KEY_K = {"ZORVANE_KEY": "K"}
LONG_KEY_HELLO = b"9AD0B4F8B6AB6007AE24804B509EF809"  # "Hello, World!" under "12345678"
LONG_KEY_NOTICE = b"zorvane: notice: the key has 9 bytes; only its first 8 bytes count\n"

CASES = [
    # md5: arguments, lines, NUL-terminated records
    Case("md5 of arguments", ["md5", "abc", ""], stdout=MD5_ABC + b"\n" + MD5_EMPTY + b"\n"),
    Case("md5 keeps a carriage return; the last line needs no newline", ["md5"], stdin=b"abc\r\nabc",
         stdout=b"8ae0dd80d1260fd836d8dd1624fed14e\n" + MD5_ABC + b"\n"),
    Case("-- ends the options", ["md5", "--", "-x"], stdout=b"d25c186e3f3096a9ff4a918f7b3141d4\n"),
    Case("md5 -z", ["md5", "-z"], stdin=b"abc\0abc\r", stdout=MD5_ABC + b"\0" + b"8ae0dd80d1260fd836d8dd1624fed14e\0"),
    Case("empty input gives no records", ["md5"]),
    Case("empty input to decrypt", ["decrypt"], env=KEY_K),
    Case("an empty line is an empty record", ["encrypt"], stdin=b"\n", stdout=b"\n", env=KEY_K),
    # each key source gives the same cipher text
    Case("key from ZORVANE_KEY", ["encrypt", "Hello, World!"], stdout=HELLO + b"\n", env=KEY_K),
    Case("key file with a newline at its end", ["encrypt", "--key-file", "{dir}/key-newline", "Hello, World!"],
         stdout=HELLO + b"\n"),
    Case("key file without one", ["encrypt", "--key-file={dir}/key-plain", "Hello, World!"], stdout=HELLO + b"\n"),
    Case("key file from Windows: one \\r\\n is dropped", ["encrypt", "--key-file", "{dir}/key-crlf", "Hello, World!"],
         stdout=HELLO + b"\n"),
    Case("key file: only one line ending is dropped", ["encrypt", "--key-file", "{dir}/key-two-newlines",
         "Hello, World!"], stdout=b"2896155150FE6512EAB8D62E36815FE1\n"),  # key "K\n"
    Case("key file: a lone carriage return is part of the key", ["encrypt", "--key-file", "{dir}/key-cr",
         "Hello, World!"], stdout=b"2B3B093A7F7A4A808D8263C297471F95\n"),  # key "K\r"
    # a key over 8 bytes works as its first 8 and says so, without showing it
    Case("a long key from a file", ["encrypt", "--key-file", "{dir}/key-long", "Hello, World!"],
         stdout=LONG_KEY_HELLO + b"\n", stderr=LONG_KEY_NOTICE),
    Case("a long key from ZORVANE_KEY", ["encrypt", "Hello, World!"], stdout=LONG_KEY_HELLO + b"\n",
         stderr=LONG_KEY_NOTICE, env={"ZORVANE_KEY": "123456789"}),
    Case("a key of exactly 8 bytes gets no notice", ["encrypt", "Hello, World!"], stdout=LONG_KEY_HELLO + b"\n",
         env={"ZORVANE_KEY": "12345678"}),
    Case("--key works and warns", ["encrypt", "--key", "K", "Hello, World!"], stdout=HELLO + b"\n",
         stderr="warning: other users of this machine can see a key given with --key"),
    Case("--key=KEY", ["encrypt", "--key=K", "Hello, World!"], stdout=HELLO + b"\n", stderr="warning"),
    Case("the key file wins over ZORVANE_KEY", ["encrypt", "--key-file", "{dir}/key-plain", "Hello, World!"],
         stdout=HELLO + b"\n", env={"ZORVANE_KEY": "other"}),
    Case("an empty ZORVANE_KEY is the empty key", ["encrypt", "Hello, World!"],
         stdout=b"724D6F26690FEE4E54B6C2DE089FC59C\n", env={"ZORVANE_KEY": ""}),
    Case("no key", ["encrypt", "x"], status=2, stderr="zorvane: no key given"),
    Case("a missing key file", ["encrypt", "--key-file", "{dir}/missing", "x"], status=3,
         stderr=b"zorvane: cannot read key file '{dir}/missing': No such file or directory\n"),
    Case("two keys", ["decrypt", "--key", "K", "--key-file", "{dir}/key-plain"], status=2, stderr="give the key once"),
    Case("md5 takes no key", ["md5", "--key-file", "{dir}/key-plain"], status=2, stderr="md5 takes no key"),
    # usage
    Case("unknown option", ["md5", "--bogus"], status=2, stderr="unknown option '--bogus'"),
    Case("unknown short option", ["md5", "-q"], status=2, stderr="unknown option '-q'"),
    Case("unknown command", ["hash", "x"], status=2, stderr="unknown command 'hash'"),
    Case("no command", [], status=2, stderr="no command given"),
    Case("a value is missing", ["md5", "--input"], status=2, stderr="option '--input' needs a value"),
    Case("texts and --input", ["md5", "x", "-i", "{dir}/key-plain"], status=2, stderr="not both"),
    # bad records
    Case("a bad record stops the run after the records before it",
         ["decrypt"], stdin=HELLO + b"\nzz\n" + HELLO + b"\n", stdout=b"Hello, World!\n", status=1,
         stderr=NOT_HEX, env=KEY_K),
    Case("--keep-going puts an empty record in its place and counts",
         ["decrypt", "--keep-going"], stdin=HELLO + b"\nzz\n" + HELLO + b"\n",
         stdout=b"Hello, World!\n\nHello, World!\n", status=1,
         stderr=NOT_HEX + b"zorvane: 1 of 3 records were bad\n", env=KEY_K),
    Case("bad arguments are numbered too", ["decrypt", HELLO.decode(), "0x", HELLO.decode()],
         stdout=b"Hello, World!\n", status=1, stderr=NOT_HEX, env=KEY_K),
    Case("encrypt refuses a text that ends with a zero byte", ["encrypt"], stdin=b"abc\0\n", status=1,
         stderr=b"zorvane: record 1: Error: the last char is NULL char.\n", env=KEY_K),
    Case("encrypt takes a zero byte inside a text", ["encrypt"], stdin=b"a\0b\n", stdout=ZERO_INSIDE + b"\n",
         env=KEY_K),
    # what decryption forgives
    Case("lowercase hex and a carriage return after it", ["decrypt"], stdin=HELLO.lower() + b"\r\n",
         stdout=b"Hello, World!\n", env=KEY_K),
    # records that a line cannot carry
    Case("-z carries texts with newlines", ["encrypt", "-z"], stdin=b"line one\nline two\0second",
         stdout=LINES + b"\0" + SECOND + b"\0", env=KEY_K),
    Case("-z gives them back", ["decrypt", "--null"], stdin=LINES + b"\0" + SECOND + b"\0",
         stdout=b"line one\nline two\0second\0", env=KEY_K),
    Case("a decrypted newline is never written as a line", ["decrypt"], stdin=NEWLINE_INSIDE + b"\n" + HELLO,
         status=1, stderr=b"zorvane: record 1: " + LINE_CANNOT_CARRY + b"\n", env=KEY_K),
    Case("...nor a zero byte", ["decrypt", "--keep-going"], stdin=ZERO_INSIDE + b"\n" + HELLO,
         stdout=b"\nHello, World!\n", status=1, stderr=LINE_CANNOT_CARRY.decode(), env=KEY_K),
    Case("-z cannot carry a zero byte", ["decrypt", "-z"], stdin=ZERO_INSIDE, status=1,
         stderr="record 1: the decrypted text holds a zero byte, which -z records cannot carry", env=KEY_K),
    # files
    Case("a write failure", ["md5", "abc", "-o", "/dev/full"], status=3,
         stderr=b"zorvane: cannot write '/dev/full': No space left on device\n"),
    Case("a missing input file", ["md5", "-i", "{dir}/missing"], status=3,
         stderr=b"zorvane: cannot open '{dir}/missing': No such file or directory\n"),
]


def run_cli(args, stdin=b"", env=None, **kwargs):
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update(env or {})
    return subprocess.run([CLI] + args, input=stdin, env=base, capture_output=True, timeout=600, **kwargs)


class Table(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        for name, content in (("key-newline", b"K\n"), ("key-plain", b"K"), ("key-crlf", b"K\r\n"),
                              ("key-two-newlines", b"K\n\n"), ("key-cr", b"K\r"), ("key-long", b"123456789\r\n")):
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(content)

    def test_cases(self):
        d = self.dir.name
        for case in CASES:
            with self.subTest(case.name):
                run = run_cli([a.format(dir=d) for a in case.args], case.stdin, case.env)
                self.assertEqual(run.stdout, case.stdout)
                self.assertEqual(run.returncode, case.status, run.stderr)
                if isinstance(case.stderr, bytes):
                    self.assertEqual(run.stderr, case.stderr.replace(b"{dir}", d.encode()))
                else:
                    self.assertIn(case.stderr.encode(), run.stderr)


class SharedVectors(unittest.TestCase):
    """The known answers of tests/data through the tool, as -z records (a text may hold a newline)."""

    def run_records(self, command, records, key=None):
        env = {"ZORVANE_KEY": os.fsdecode(key)} if key is not None else {}
        run = run_cli([command, "-z"], b"".join(r + b"\0" for r in records), env)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.split(b"\0")[:-1]

    def test_md5(self):
        cases = read_vectors("md5.txt", ["message", "digest"])
        digests = self.run_records("md5", [bytes.fromhex(c["message"]) for c in cases])
        self.assertEqual(digests, [c["digest"].encode() for c in cases])

    def test_text_cases_both_ways(self):
        for case in read_vectors("text_cases.txt", ["text", "key", "cipher"]):
            text, key, cipher = bytes.fromhex(case["text"]), bytes.fromhex(case["key"]), case["cipher"].encode()
            with self.subTest(line=case["line"]):
                self.assertEqual(self.run_records("encrypt", [text], key), [cipher])
                self.assertEqual(self.run_records("decrypt", [cipher], key), [text])


class Information(unittest.TestCase):
    def test_help_names_every_option_and_the_exit_statuses(self):
        run = run_cli(["--help"])
        self.assertEqual(run.returncode, 0)
        for word in [b"md5", b"encrypt", b"decrypt", b"--key-file", b"--key ", b"ZORVANE_KEY", b"--input",
                     b"--output", b"--null", b"--keep-going", b"--version", b"Exit status", b"cannot carry"]:
            self.assertIn(word, run.stdout)
        self.assertEqual(run_cli(["encrypt", "-h"]).stdout, run.stdout)

    def test_version(self):
        run = run_cli(["--version"])
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, rb"^zorvane \d+\.\d+\.\d+\n$")


def random_records(count, seed):
    """Byte strings of 0 to 64 bytes with every byte value but the newline and
    the zero byte (a decrypted line could not carry either)."""
    rng = random.Random(seed)
    alphabet = bytes(b for b in range(1, 256) if b != 0x0A)
    return [bytes(rng.choices(alphabet, k=rng.randrange(0, 65))) for _ in range(count)]


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_batch_round_trip(self):
        count = 100_000
        records = random_records(count, seed=100)
        with open(self.path("plain"), "wb") as f:
            f.write(b"".join(r + b"\n" for r in records))
        key = {"ZORVANE_KEY": "batchkey"}

        start = time.monotonic()
        run = run_cli(["encrypt", "--input", self.path("plain"), "--output", self.path("cipher")], env=key)
        encrypt_seconds = time.monotonic() - start
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        start = time.monotonic()
        run = run_cli(["decrypt", "-i", self.path("cipher"), "-o", self.path("back")], env=key)
        decrypt_seconds = time.monotonic() - start
        self.assertEqual((run.returncode, run.stderr), (0, b""))

        with open(self.path("cipher"), "rb") as f:
            hex_lines = f.read().split(b"\n")
        self.assertEqual(len(hex_lines), count + 1)
        for record, hex_text in zip(records[:20], hex_lines):
            self.assertEqual(len(hex_text), (len(record) + 7) // 8 * 16)
        with open(self.path("back"), "rb") as f:
            self.assertEqual(f.read().split(b"\n")[:-1], records)
        print(f"\nbatch round trip: {count} records, encrypt {encrypt_seconds:.2f} s "
              f"({count / encrypt_seconds:,.0f} records/s), decrypt {decrypt_seconds:.2f} s "
              f"({count / decrypt_seconds:,.0f} records/s)")

    def test_the_output_may_not_be_the_input(self):
        with open(self.path("data"), "wb") as f:
            f.write(b"abc\n")
        for args in (["md5", "-i", self.path("data"), "-o", self.path("data")], ["md5", "-o", self.path("data")]):
            with open(self.path("data"), "rb") as stdin:
                run = subprocess.run([CLI] + args, stdin=stdin, capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 2)
            self.assertIn(b"is the input", run.stderr)
            with open(self.path("data"), "rb") as f:
                self.assertEqual(f.read(), b"abc\n")

    def test_an_output_file_is_replaced(self):
        with open(self.path("out"), "wb") as f:
            f.write(b"old content that is longer than the new\n")
        run = run_cli(["md5", "abc", "--output", self.path("out")])
        self.assertEqual(run.returncode, 0)
        with open(self.path("out"), "rb") as f:
            self.assertEqual(f.read(), MD5_ABC + b"\n")

    def test_progress_line_on_a_terminal_only(self):
        with open(self.path("big"), "wb") as f:
            f.write((b"x" * 63 + b"\n") * (6 << 14))  # 6 MiB in 98,304 records
        args = ["md5", "-i", self.path("big"), "-o", os.devnull]

        main, child = pty.openpty()
        process = subprocess.Popen([CLI] + args, stderr=child, stdin=subprocess.DEVNULL)
        os.close(child)
        seen = b""
        while True:
            ready, _, _ = select.select([main], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal closes when the program ends
                break
            if not chunk:
                break
            seen += chunk
        os.close(main)
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertIn(b"zorvane: 100% of 6 MiB, 98304 records", seen)

        self.assertEqual(run_cli(args).stderr, b"", "no progress line when standard error is no terminal")


WIPING_KEY = "Sekr1t-Key-4-Wiping"
WIPING_HELLO = b"664320E79EF0BB48564530F819BE1D8C"  # "Hello, World!" under WIPING_KEY


class KeyWiping(unittest.TestCase):
    """Once the round keys are built, the key is gone from what the process
    shows of itself: its command line and its environment."""

    def check_process_forgets(self, args, env):
        base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
        base.update(env)
        process = subprocess.Popen([CLI] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=base)
        try:
            process.stdin.write(b"Hello, World!\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), WIPING_HELLO + b"\n")
            # The first record is done, so the key was read; the process waits for more.
            shown = b""
            for part in ("environ", "cmdline"):
                with open(f"/proc/{process.pid}/{part}", "rb") as f:
                    shown += f.read()
        finally:
            process.stdin.close()
            process.wait(timeout=60)
            process.stdout.close()
        self.assertIn(b"encrypt", shown)
        self.assertFalse(WIPING_KEY.encode() in shown, "the key is still in /proc/PID/environ or cmdline")

    def test_environment(self):
        self.check_process_forgets(["encrypt"], {"ZORVANE_KEY": WIPING_KEY})

    def test_command_line(self):
        self.check_process_forgets(["encrypt", "--key", WIPING_KEY], {})


if __name__ == "__main__":
    unittest.main()

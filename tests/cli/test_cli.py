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


def run_cli(args, stdin=b"", env=None, **kwargs):
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update(env or {})
    return subprocess.run([CLI] + args, input=stdin, env=base, capture_output=True, timeout=600, **kwargs)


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

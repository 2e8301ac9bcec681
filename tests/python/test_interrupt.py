"""Ctrl-C stops a long call: a SIGINT that lands during the MD5 of a large
input, during a large decryption or batch, or during a large update of a
zorvane.md5 (which is then left as it was), raises KeyboardInterrupt within
0.2 s (the calls look for signals between chunks of their input)."""

import hashlib
import os
import signal
import subprocess
import sys
import time
import unittest

# Run in a child process: prints "ready" right before the call, then the
# monotonic time at which KeyboardInterrupt arrived (the clock is the same
# for every process), or "completed" if the call ended first.
CHILD = r"""
import mmap, sys, time, zorvane
what = sys.argv[1]
after = lambda: "-"
if what == "md5":
    # Pages of a private anonymous mapping that are only read are the one
    # zero page: 8 GiB to digest, no memory used.
    data = mmap.mmap(-1, 8 << 30, flags=mmap.MAP_PRIVATE)
    call = lambda: zorvane.md5_print_string(data)
elif what == "decrypt":
    data = b"0" * (512 << 20)
    call = lambda: zorvane.decry_str_hex(data, b"key")
elif what == "update":
    # A running digest: the update stopped leaves it as it was.
    data = mmap.mmap(-1, 8 << 30, flags=mmap.MAP_PRIVATE)
    digest = zorvane.md5(b"before")
    call = lambda: digest.update(data)
    after = digest.hexdigest
else:
    # 2 GiB of hex in a batch, every item the same object.
    data = [b"0" * (1 << 20)] * 2048
    call = lambda: zorvane.TextCipher(b"key").decrypt_hex_many(data)
print("ready", flush=True)
try:
    call()
    print("completed", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), after(), flush=True)
"""

LIMIT = 0.2


class Interrupt(unittest.TestCase):
    def interrupt(self, what):
        child = subprocess.Popen([sys.executable, "-c", CHILD, what], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline(), "ready\n")
            time.sleep(0.1)  # well inside the call
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            answer = child.stdout.readline().split()
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        self.assertEqual(answer[:1], ["interrupted"], "the call ended before the signal, or the child failed")
        return float(answer[1]) - sent, answer[2]

    def test_a_sigint_lands_promptly(self):
        for what in ["md5", "decrypt", "batch", "update"]:
            with self.subTest(what):
                latency, after = self.interrupt(what)
                if what == "update":
                    self.assertEqual(after, hashlib.md5(b"before").hexdigest())
                print(f"\n{what}: KeyboardInterrupt {latency * 1000:.1f} ms after SIGINT", file=sys.stderr)
                self.assertLess(latency, LIMIT)


if __name__ == "__main__":
    unittest.main()

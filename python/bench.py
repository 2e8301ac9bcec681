"""The speed goals of the Python package, each against the job done the usual
Python way: median time per call (per item for a batch call) over REPS
repetitions, the ratio, the goal. Within each repetition the two sides of a
row are timed back to back, so that both run under the same load; a batch
row's speed-up is the median of those pairs, shown with their quartiles. The
machine's load average is printed before and after.

    python bench.py [REPS]     (run by scripts/bench-python)
"""

import hashlib
import os
import statistics
import sys
import timeit
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

# The installed package, not the source folder next to this file (which has
# no built extension).
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import zorvane  # noqa: E402

TEXT = b"Hello World"  # 11 bytes
KEY = b"K3y!"


def peer_encrypt(text, key):
    """DES-ECB of the zero-padded text as uppercase hex, with a new cipher
    object for the key, as a user of the cryptography package writes it."""
    block = (key + b"\0" * 8)[:8]
    encryptor = Cipher(TripleDES(block * 3), modes.ECB()).encryptor()
    padded = text + b"\0" * (-len(text) % 8)
    return (encryptor.update(padded) + encryptor.finalize()).hex().upper()


def timed(functions, reps, items=1):
    """Seconds per call (per item) of each function in each of reps timed
    runs (at least 1000 calls each, or 1000 items for a batch), the functions
    timed in turn within each repetition, so that a change in the machine's
    speed while the table runs touches them alike."""
    timers = [timeit.Timer(f) for f in functions]
    numbers = [max(t.autorange()[0], -(-1000 // items)) for t in timers]
    runs = [[] for _ in functions]
    for _ in range(reps):
        for timer, number, times in zip(timers, numbers, runs):
            times.append(timer.timeit(number) / number / items)
    return runs


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


BATCH = 100_000


def batch_rows():
    """The batch calls against a Python loop over the single call, per item:
    100,000 items of 11 bytes (32 hex digits to decrypt)."""
    texts = [b"Hello %05d" % i for i in range(BATCH)]
    hexes = zorvane.encry_str_hex_many(texts, KEY)
    cipher = zorvane.TextCipher(KEY)
    return [
        ("decry_str_hex_many, 32 digits", lambda: zorvane.decry_str_hex_many(hexes, KEY),
         "loop over decry_str_hex", lambda: [zorvane.decry_str_hex(h, KEY) for h in hexes], 3.0),
        ("TextCipher.decrypt_hex_many", lambda: cipher.decrypt_hex_many(hexes),
         "loop over .decrypt_hex", lambda: [cipher.decrypt_hex(h) for h in hexes], None),
        ("encry_str_hex_many, 11 B", lambda: zorvane.encry_str_hex_many(texts, KEY),
         "loop over encry_str_hex", lambda: [zorvane.encry_str_hex(t, KEY) for t in texts], None),
        ("md5_print_string_many, 11 B", lambda: zorvane.md5_print_string_many(texts),
         "loop over md5_print_string", lambda: [zorvane.md5_print_string(t) for t in texts], None),
    ]


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    warnings.simplefilter("ignore")  # TripleDES's deprecation notice
    if zorvane.encry_str_hex(TEXT, KEY) != peer_encrypt(TEXT, KEY):
        sys.exit("zorvane and the cryptography package disagree: nothing to compare")
    cipher = zorvane.TextCipher(KEY)
    encrypted = zorvane.encry_str_hex(TEXT, KEY)
    rows = [
        ("md5_print_string, 11 B", lambda: zorvane.md5_print_string(TEXT),
         "hashlib.md5(x).hexdigest()", lambda: hashlib.md5(TEXT).hexdigest(), 1.0),
        ("encry_str_hex, 11 B, new key", lambda: zorvane.encry_str_hex(TEXT, KEY),
         "cryptography, new cipher", lambda: peer_encrypt(TEXT, KEY), 0.05),
        ("decry_str_hex, 11 B, new key", lambda: zorvane.decry_str_hex(encrypted, KEY),
         None, None, None),
        ("TextCipher.encrypt_hex, 11 B", lambda: cipher.encrypt_hex(TEXT), None, None, None),
    ]
    cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))))
    print(f"Python {sys.version.split()[0]}, zorvane {zorvane.__version__}, median of {reps} runs, "
          f"CPU {cpus}, {load()}")
    missed = 0
    print(f"{'single call':<30} {'ns':>8}   {'peer':<28} {'ns':>8} {'ratio':>7} {'goal':>7}")
    for name, ours, peer_name, peer, goal in rows:
        if peer is None:
            ours_ns = statistics.median(timed([ours], reps)[0]) * 1e9
            print(f"{name:<30} {ours_ns:8.1f}")
            continue
        ours_ns, peer_ns = (statistics.median(times) * 1e9 for times in timed([ours, peer], reps))
        ratio = ours_ns / peer_ns
        met = ratio <= goal
        missed += not met
        print(f"{name:<30} {ours_ns:8.1f}   {peer_name:<28} {peer_ns:8.1f} {ratio:7.3f} {'<=%.3g' % goal:>7}  "
              f"{'met' if met else 'MISSED'}")
    print(f"{'batch, ns per item':<30} {'ns':>8}   {'loop':<28} {'ns':>8} {'faster':>7} {'q1-q3':>11} {'goal':>6}")
    for name, ours, loop_name, loop, goal in batch_rows():
        ours_times, loop_times = timed([ours, loop], reps, BATCH)
        speedups = [l / o for o, l in zip(ours_times, loop_times)]
        speedup = statistics.median(speedups)
        q1, _, q3 = statistics.quantiles(speedups, n=4) if reps > 1 else (speedup,) * 3
        shown_goal, verdict = "", ""
        if goal is not None:
            met = speedup >= goal
            missed += not met
            shown_goal, verdict = f">={goal:.3g}x", "met" if met else "MISSED"
        print(f"{name:<30} {statistics.median(ours_times) * 1e9:8.1f}   {loop_name:<28} "
              f"{statistics.median(loop_times) * 1e9:8.1f} {speedup:6.2f}x {q1:5.2f}-{q3:<5.2f} {shown_goal:>6}  "
              f"{verdict}")
    print(load())
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

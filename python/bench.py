"""The speed goals of the Python package, each against the job done the usual
Python way: median time per call (per item for a batch call) over REPS
repetitions, the ratio, the goal. Within each repetition the two sides of a
row are timed back to back, so that both run under the same load; a batch
row's speed-up is the median of those pairs, shown with their quartiles. The
machine's load average is printed before and after.

With --threads, the batch calls on 1, 2, 4, 8 and 15 threads of a
ThreadPoolExecutor over chunks of a column: items per second (wall clock,
median of REPS) and the speed-up over one thread, for each service and
result form (a list of str or bytes, or a Packed; decryption also from a
Packed), against the goal of 8x on 15 threads, and for decryption that of
a single thread at 9.0 M items/s. The columns and their chunks (plain,
hex, and Packed) are built first and then frozen out of the cyclic
collector (gc.freeze), whose full passes over millions of list slots would
hold the interpreter lock in every row alike; THREAD_GC=keep leaves them in.

    python bench.py [REPS]              (run by scripts/bench-python, pinned)
    python bench.py --threads [REPS]    (run by scripts/bench-python, on every CPU)
"""

import gc
import hashlib
import os
import random
import statistics
import sys
import time
import timeit
import warnings
from concurrent.futures import ThreadPoolExecutor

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


THREAD_ITEMS = 2_000_000
THREAD_CHUNK = 20_000
THREADS = [1, 2, 4, 8, 15]


def column(items, seed=27):
    """items texts of 10 to 60 printable bytes (mean 35), names and e-mails alike, fixed seed."""
    rng = random.Random(seed)
    letters = bytes(range(97, 123)) + b"@.-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    table = bytes(letters[i % len(letters)] for i in range(256))
    pool = rng.randbytes(items * 61).translate(table)
    sizes = [rng.randrange(10, 61) for _ in range(items)]
    at = [0]
    for size in sizes:
        at.append(at[-1] + size)
    return [pool[a:b] for a, b in zip(at, at[1:])]


def thread_rates(call, chunks, reps):
    """Items per second of call over every chunk on each count of THREADS."""
    rates = []
    for n in THREADS:
        with ThreadPoolExecutor(n) as pool:
            list(pool.map(call, chunks[:n]))  # the threads started
            times = []
            for _ in range(reps):
                start = time.perf_counter()
                for _ in pool.map(call, chunks):
                    pass
                times.append(time.perf_counter() - start)
        rates.append(THREAD_ITEMS / statistics.median(times))
    return rates


def threads_main(reps):
    cpus = len(os.sched_getaffinity(0))
    print(f"Python {sys.version.split()[0]}, zorvane {zorvane.__version__}: batch calls over "
          f"{THREAD_ITEMS:,} items of 10-60 bytes in chunks of {THREAD_CHUNK:,}, ThreadPoolExecutor, "
          f"median of {reps} runs, {cpus} CPUs usable, {load()}")
    cipher = zorvane.TextCipher(KEY)
    texts = column(THREAD_ITEMS)
    hexes = cipher.encrypt_hex_many(texts)

    def split(items):
        return [items[i:i + THREAD_CHUNK] for i in range(0, len(items), THREAD_CHUNK)]
    text_chunks, hex_chunks = split(texts), split(hexes)
    # The same column with no object per item: one Packed of hex per chunk.
    packed_chunks = [cipher.encrypt_hex_many(chunk, packed=True) for chunk in text_chunks]
    decrypt_goal = 9.0e6
    frozen = os.environ.get("THREAD_GC") != "keep"
    if frozen:
        gc.collect()
        gc.freeze()
    print(f"inputs {'frozen out of' if frozen else 'left in'} the cyclic collector")
    forms = [
        ("encrypt, str out", text_chunks, lambda c: cipher.encrypt_hex_many(c), None),
        ("encrypt, packed out", text_chunks, lambda c: cipher.encrypt_hex_many(c, packed=True), None),
        ("decrypt, bytes out", hex_chunks, lambda c: cipher.decrypt_hex_many(c), decrypt_goal),
        ("decrypt, str out", hex_chunks, lambda c: cipher.decrypt_hex_many(c, encoding="utf-8"), decrypt_goal),
        ("decrypt, packed out", hex_chunks, lambda c: cipher.decrypt_hex_many(c, packed=True), decrypt_goal),
        ("decrypt, packed in+out", packed_chunks, lambda c: cipher.decrypt_hex_many(c, packed=True),
         decrypt_goal),
        ("md5, str out", text_chunks, lambda c: zorvane.md5_print_string_many(c), None),
        ("md5, packed out", text_chunks, lambda c: zorvane.md5_print_string_many(c, packed=True), None),
    ]
    header = "".join(f"{f'{n} thr M/s':>11} {'x':>6}" for n in THREADS)
    print(f"{'items in, results out':<23}{header}   goals: 15 threads >= 8x; decrypt 1 thread >= 9.0 M/s")
    missed = 0
    for name, chunks, call, one_thread_goal in forms:
        rates = thread_rates(call, chunks, reps)
        cells = "".join(f"{r / 1e6:11.2f} {r / rates[0]:5.2f}x" for r in rates)
        met = rates[-1] / rates[0] >= 8 and (one_thread_goal is None or rates[0] >= one_thread_goal)
        missed += not met
        print(f"{name:<23}{cells}   {'met' if met else 'MISSED'}")
    print(load())
    return 1 if missed else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--threads":
        return threads_main(int(sys.argv[2]) if len(sys.argv) > 2 else 5)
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

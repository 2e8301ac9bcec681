"""The speed goals of the Python package, each against the job done the usual
Python way: median time per call (per item for a batch call) over REPS
repetitions, the ratio, the goal.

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


def per_call(functions, reps, items=1):
    """Median seconds per call of each function over reps timed runs (at
    least 1000 calls each, or 1000 items for a batch), the functions timed in
    turn within each repetition, so that a change in the machine's speed
    while the table runs touches them alike."""
    timers = [timeit.Timer(f) for f in functions]
    numbers = [max(t.autorange()[0], -(-1000 // items)) for t in timers]
    runs = [[] for _ in functions]
    for _ in range(reps):
        for timer, number, times in zip(timers, numbers, runs):
            times.append(timer.timeit(number) / number)
    return [statistics.median(times) for times in runs]


BATCH = 100_000


def batch_rows():
    """The batch calls against a Python loop over the single call, per item:
    100,000 items of 11 bytes (32 hex digits to decrypt)."""
    texts = [b"Hello %05d" % i for i in range(BATCH)]
    hexes = zorvane.encry_str_hex_many(texts, KEY)
    cipher = zorvane.TextCipher(KEY)
    return [
        ("decry_str_hex_many, 32 digits", lambda: zorvane.decry_str_hex_many(hexes, KEY),
         "loop over decry_str_hex", lambda: [zorvane.decry_str_hex(h, KEY) for h in hexes], 1 / 3),
        ("TextCipher.decrypt_hex_many", lambda: cipher.decrypt_hex_many(hexes),
         "loop over .decrypt_hex", lambda: [cipher.decrypt_hex(h) for h in hexes], None),
        ("encry_str_hex_many, 11 B", lambda: zorvane.encry_str_hex_many(texts, KEY),
         "loop over encry_str_hex", lambda: [zorvane.encry_str_hex(t, KEY) for t in texts], None),
        ("md5_print_string_many, 11 B", lambda: zorvane.md5_print_string_many(texts),
         "loop over md5_print_string", lambda: [zorvane.md5_print_string(t) for t in texts], None),
    ]


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 9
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
    print(f"Python {sys.version.split()[0]}, zorvane {zorvane.__version__}, median of {reps} runs")
    print(f"{'call (ns per call or per item)':<30} {'ns':>8}   {'peer':<28} {'ns':>8} {'ratio':>7} {'goal':>7}")
    missed = 0
    for name, ours, peer_name, peer, goal, items in [row + (1,) for row in rows] + \
            [row + (BATCH,) for row in batch_rows()]:
        if peer is None:
            ours_ns = per_call([ours], reps, items)[0] * 1e9 / items
            print(f"{name:<30} {ours_ns:8.1f}")
            continue
        ours_ns, peer_ns = (seconds * 1e9 / items for seconds in per_call([ours, peer], reps, items))
        ratio = ours_ns / peer_ns
        shown_goal, verdict = "", ""
        if goal is not None:
            met = ratio <= goal
            missed += not met
            shown_goal, verdict = f"<={goal:.3g}", "met" if met else "MISSED"
        print(f"{name:<30} {ours_ns:8.1f}   {peer_name:<28} {peer_ns:8.1f} {ratio:7.3f} {shown_goal:>7}  {verdict}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

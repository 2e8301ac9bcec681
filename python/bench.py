"""The speed goals of the Python package, each against the job done the usual
Python way: median time per call over REPS repetitions, the ratio, the goal.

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


def per_call(function, reps):
    """Median seconds per call of function() over reps timed runs."""
    timer = timeit.Timer(function)
    number, _ = timer.autorange()
    number = max(number, 1000)
    return statistics.median(t / number for t in timer.repeat(repeat=reps, number=number))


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
    print(f"{'call':<30} {'ns':>8}   {'peer':<28} {'ns':>8} {'ratio':>7} {'goal':>7}")
    missed = 0
    for name, ours, peer_name, peer, goal in rows:
        ours_ns = per_call(ours, reps) * 1e9
        if peer is None:
            print(f"{name:<30} {ours_ns:8.0f}")
            continue
        peer_ns = per_call(peer, reps) * 1e9
        ratio = ours_ns / peer_ns
        met = ratio <= goal
        missed += not met
        print(f"{name:<30} {ours_ns:8.0f}   {peer_name:<28} {peer_ns:8.0f} {ratio:7.3f} {'<=' + str(goal):>7}"
              f"  {'met' if met else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

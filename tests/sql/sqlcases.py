"""What the SQL tests share: the cases of tests/data as (function, a, b,
expected) rows, an OpenSSL-backed oracle for big tables, the core's own
zorvane_hex_problem, a table of bad hex cipher texts, and the SQL examples."""

import csv
import ctypes
import glob
import os
import random
import subprocess
import sys
import tempfile
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where newer releases keep it
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from vectors import read_vectors  # noqa: E402


def cases():
    """Rows (function, a, b, expected) with every value bytes; b is None for
    md5. 'md5' and 'encrypt' expect hex text, 'decrypt' the plain bytes."""
    out = []
    for c in read_vectors("md5.txt", ["message", "digest"]):
        out.append(("md5", bytes.fromhex(c["message"]), None, c["digest"].encode()))
    for c in read_vectors("text_cases.txt", ["text", "key", "cipher"]) + \
            read_vectors("zero_byte_cases.txt", ["text", "key", "cipher"]):
        text, key, cipher = bytes.fromhex(c["text"]), bytes.fromhex(c["key"]), bytes.fromhex(c["cipher"])
        out.append(("encrypt", text, key, cipher.hex().upper().encode()))
        out.append(("decrypt", cipher.hex().encode(), key, text))  # lowercase hex
    for c in read_vectors("des_kat.txt", ["table", "key", "plain", "cipher"]):
        key, plain, cipher = bytes.fromhex(c["key"]), bytes.fromhex(c["plain"]), bytes.fromhex(c["cipher"])
        if not plain.endswith(b"\0"):
            out.append(("encrypt", plain, key, cipher.hex().upper().encode()))
        out.append(("decrypt", cipher.hex().upper().encode(), key, plain.rstrip(b"\0")))
    return out


def des_ecb_hex(texts, key):
    """EncryStrHex of every text under key, by OpenSSL (through cryptography):
    all texts zero-padded and enciphered in one pass, since ECB is per block."""
    block = (key + bytes(8))[:8]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # single DES is deprecated, and known to be
        encryptor = Cipher(TripleDES(block * 3), modes.ECB()).encryptor()
    padded = [t + bytes(-len(t) % 8) for t in texts]
    out = (encryptor.update(b"".join(padded)) + encryptor.finalize()).hex().upper()
    result, at = [], 0
    for p in padded:
        result.append(out[at:at + 2 * len(p)])
        at += 2 * len(p)
    return result


def random_texts(count, seed, alphabet):
    """count texts of 0..40 characters of alphabet, the same for a given seed."""
    rng = random.Random(seed)
    return ["".join(rng.choices(alphabet, k=rng.randrange(41))) for _ in range(count)]


def example_files(kind):
    """The examples under examples/<kind>/ that have an expected output, as
    (path, script, expected output), by name."""
    out = []
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", kind, "*.sql"))):
        expected = os.path.splitext(path)[0] + ".expected"
        if os.path.exists(expected):
            with open(path, encoding="utf-8") as f, open(expected, encoding="utf-8") as g:
                out.append((path, f.read(), g.read()))
    return out


def sqlite_csv_recipe(shell, env):
    """Runs the README's SQLite recipe, examples/sqlite/accounts.sql, which
    reads accounts-hex.csv (id, note_hex) as a legacy system exports it and
    writes accounts.csv with the plain notes, in the shell with environment
    env; gives the rows it wrote and the rows it should have written."""
    with open(os.path.join(ROOT, "examples", "sqlite", "accounts.sql"), encoding="utf-8") as f:
        recipe = f.read()
    notes = ["Hello, World!", "café au lait, 2 €", "", "a note, with \"quotes\""]
    ciphers = des_ecb_hex([n.encode() for n in notes], b"K")
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "accounts-hex.csv"), "w", encoding="utf-8", newline="") as f:
            f.write("id,note_hex\r\n")
            for i, cipher in enumerate(ciphers, 1):
                f.write("%d,%s\r\n" % (i, cipher))
        subprocess.run([shell, "-batch", "accounts.db"], input=recipe, cwd=work, text=True, check=True,
                       capture_output=True, env=env)
        with open(os.path.join(work, "accounts.csv"), encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
    return rows, [["id", "note"]] + [[str(i), n] for i, n in enumerate(notes, 1)]


def run_sqlite_examples(shell, env):
    """Runs each SQLite example file in the shell, in a directory of its own,
    with environment env: (path, (exit code, stderr, stdout), expected output)."""
    out = []
    for path, script, expected in example_files("sqlite"):
        with tempfile.TemporaryDirectory() as work:
            run = subprocess.run([shell, "-batch", ":memory:"], input=script, cwd=work, text=True,
                                 capture_output=True, env=env)
        out.append((path, (run.returncode, run.stderr, run.stdout), expected))
    return out


# Hex cipher texts with a problem, each of the three kinds the core reports,
# at the start, inside and at the end, with the bytes that are shown escaped.
BAD_HEX = [
    b"z", b"0z", b"z0", b"69DF83D4z603224C", b"69DF83D4B603224C879727B45A639F9", b"69DF83D4B603224",
    b"69DF83D4B603224C879727B45A639F90ABCD", b"69DF83D4B603224C87", b"69df 83d4", b"0x69DF83D4B603224C",
    b"'69DF83D4B603224C'", b"\\x69DF", b"69\x0083D4B603224C", b"69DF83D4B603224C\xff", b"\xc3\xa969DF",
    b"69DF83D4B603224C879727B45A639F9\x01", b"6", b"69DF83D4B603224C879727B45A639F90\n",
]
# and some that are well formed
GOOD_HEX = [b"", b"69DF83D4B603224C", b"69df83d4b603224c879727b45a639f90"]


def _core():
    library = ctypes.CDLL(os.environ["ZORVANE_CORE_LIBRARY"])
    library.zorvane_hex_problem.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
    library.zorvane_hex_problem.restype = ctypes.c_size_t
    return library


def hex_problem(hex_text):
    """The core's zorvane_hex_problem line for hex_text (bytes), or None when it
    is well formed: what hex_cipher_problem must give, from the built library
    that ZORVANE_CORE_LIBRARY names."""
    out = ctypes.create_string_buffer(80)
    size = _core().zorvane_hex_problem(hex_text, len(hex_text), out)
    return out.raw[:size].decode("ascii") if size else None

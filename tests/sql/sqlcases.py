"""What the SQL tests share: the cases of tests/data as (function, a, b,
expected) rows, an OpenSSL-backed oracle for big tables, and the examples
that the README shows (examples/sqlite, examples/postgresql)."""

import os
import random
import sys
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
    for c in read_vectors("text_cases.txt", ["text", "key", "cipher"]):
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


def example(kind, name):
    """The text of examples/kind/name."""
    with open(os.path.join(ROOT, "examples", kind, name), encoding="utf-8") as f:
        return f.read()

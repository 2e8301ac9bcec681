"""What the SQL tests share: the cases of tests/data as (function, a, b,
expected) rows, an OpenSSL-backed oracle for big tables, and the example
blocks of README.md."""

import os
import random
import re
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where newer releases keep it
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DATA = os.path.join(ROOT, "tests", "data")


def _rows(name):
    with open(os.path.join(DATA, name), encoding="ascii") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                yield [b"" if field == "-" else bytes.fromhex(field) for field in line.split()[-3:]]


def cases():
    """Rows (function, a, b, expected) with every value bytes; b is None for
    md5. 'md5' and 'encrypt' expect hex text, 'decrypt' the plain bytes."""
    out = []
    with open(os.path.join(DATA, "md5.txt"), encoding="ascii") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                message, digest = line.split()
                out.append(("md5", b"" if message == "-" else bytes.fromhex(message), None,
                            digest.encode()))
    for text, key, cipher in _rows("text_cases.txt"):
        out.append(("encrypt", text, key, cipher.hex().upper().encode()))
        out.append(("decrypt", cipher.hex().encode(), key, text))  # lowercase hex
    for key, plain, cipher in _rows("des_kat.txt"):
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


def readme_examples(kind):
    """The code blocks of README.md marked <!-- example: kind -->, in order."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    pattern = r"<!-- example: " + re.escape(kind) + r" -->\n```[a-z]*\n(.*?)```"
    return re.findall(pattern, text, re.S)

#!/usr/bin/env python3
"""Recomputes the answer fields of the known-answer files from their inputs,
with Python's hashlib and cryptography: Digest from Message (md5.txt), Cipher
from Key and Plain (des_kat.txt) and from Text and Key (text_cases.txt,
zero_byte_cases.txt).
Everything else in the files (comments, order, tables) stays as it is.

    tests/data/regenerate.py            rewrites the files
    tests/data/regenerate.py --check    exits 1, naming each difference, if a file would change
"""

import hashlib
import os
import sys
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where newer releases keep it
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from vectors import parse_vectors  # noqa: E402


def des_ecb_encrypt(key8, data):
    # Three equal keys make triple DES single DES.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        encryptor = Cipher(TripleDES(key8 * 3), modes.ECB()).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def des_kat(case):
    return des_ecb_encrypt(bytes.fromhex(case["Key"]), bytes.fromhex(case["Plain"])).hex().upper()


def md5(case):
    return hashlib.md5(bytes.fromhex(case["Message"])).hexdigest()


def text_case(case):
    # The text zero-padded to whole blocks, the key padded with zero bytes to 8 and cut there.
    text, key = bytes.fromhex(case["Text"]), bytes.fromhex(case["Key"])
    return des_ecb_encrypt((key + bytes(8))[:8], text + bytes(-len(text) % 8)).hex().upper()


FILES = {
    "des_kat.txt": ("Cipher", des_kat),
    "md5.txt": ("Digest", md5),
    "text_cases.txt": ("Cipher", text_case),
    "zero_byte_cases.txt": ("Cipher", text_case),
}


def regenerated(path, answer_field, answer):
    """The file's lines with every answer field recomputed, and the differences found."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    differences = []
    for first, _, case in parse_vectors(lines, path):
        if answer_field not in case:
            raise SystemExit(f"{path}:{first}: the case has no {answer_field}")
        number = first - 1  # its answer line, at or after its first field
        while lines[number].partition("=")[0].strip() != answer_field:
            number += 1
        value = answer(case)
        if case[answer_field] != value:
            differences.append(f"{path}:{number + 1}: {answer_field} = {case[answer_field]}, computed {value}")
        lines[number] = f"{answer_field} = {value}".rstrip()
    return "\n".join(lines) + "\n", differences


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        raise SystemExit(__doc__)
    failed = False
    for name, (field, answer) in FILES.items():
        path = os.path.join(HERE, name)
        text, differences = regenerated(path, field, answer)
        with open(path, encoding="ascii") as f:
            same = f.read() == text
        for d in differences:
            print(d)
        if check:
            if not same:
                print(f"{path}: differs from what regenerate.py writes")
                failed = True
        elif not same:
            with open(path, "w", encoding="ascii") as f:
                f.write(text)
            print(f"{path}: rewritten")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

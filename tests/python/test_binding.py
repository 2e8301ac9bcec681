"""The Python binding over libzorvane.so: the shared vectors, an independent
DES implementation as oracle, the argument rules, and how it finds the
library. Needs PYTHONPATH to hold python/ and ZORVANE_LIBRARY to name the
built library."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where newer releases keep it
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

import zorvane

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vectors import read_vectors  # noqa: E402


def des_ecb(data, key, decrypt=False):
    """Single DES in ECB mode: three equal keys make triple DES single DES."""
    block = (key + b"\0" * 8)[:8]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cipher = Cipher(TripleDES(block * 3), modes.ECB())
    worker = cipher.decryptor() if decrypt else cipher.encryptor()
    return worker.update(data) + worker.finalize()


def oracle_encrypt(text, key):
    return des_ecb(text + b"\0" * (-len(text) % 8), key).hex().upper()


class SharedVectors(unittest.TestCase):
    def test_md5(self):
        for case in read_vectors("md5.txt", ["message", "digest"]):
            with self.subTest(line=case["line"]):
                self.assertEqual(zorvane.md5_print_string(bytes.fromhex(case["message"])), case["digest"])

    def test_text_cases_both_ways_as_str_and_bytes(self):
        for case in read_vectors("text_cases.txt", ["text", "key", "cipher"]):
            with self.subTest(line=case["line"]):
                text, key, cipher = bytes.fromhex(case["text"]), bytes.fromhex(case["key"]), case["cipher"]
                self.assertEqual(zorvane.encry_str_hex(text, key), cipher)
                self.assertEqual(zorvane.decry_str_hex(cipher, key), text)
                self.assertEqual(zorvane.decry_str_hex(cipher.lower().encode(), key), text)

    def test_des_known_answers_decipher_up_to_the_first_zero_byte(self):
        checked = 0
        for case in read_vectors("des_kat.txt", ["table", "key", "plain", "cipher"]):
            key, plain = bytes.fromhex(case["key"]), bytes.fromhex(case["plain"])
            if b"\0" in key:
                continue  # the C interface would end the key there
            with self.subTest(line=case["line"]):
                self.assertEqual(zorvane.decry_str_hex(case["cipher"], key), plain.split(b"\0")[0])
                checked += 1
        self.assertGreater(checked, 250)


class AgainstOracle(unittest.TestCase):
    def test_random_texts_and_keys(self):
        rng = random.Random(4)
        nonzero = bytes(range(1, 256))
        for _ in range(500):
            text = bytes(rng.choice(nonzero) for _ in range(rng.randrange(0, 70)))
            key = bytes(rng.choice(nonzero) for _ in range(rng.randrange(0, 12)))
            hex_text = zorvane.encry_str_hex(text, key)
            self.assertEqual(hex_text, oracle_encrypt(text, key), (text, key))
            self.assertEqual(zorvane.decry_str_hex(hex_text, key), text)

    def test_a_zero_byte_inside_a_decrypted_text_ends_it(self):
        cipher = des_ecb(b"A\0B\0\0\0\0\0" + b"CDEFGHIJ", b"key").hex()
        self.assertEqual(zorvane.decry_str_hex(cipher, b"key"), b"A")


class Arguments(unittest.TestCase):
    def test_not_hex_raises_error_with_the_message(self):
        for hex_text in ["zz", "0x41", "00 11", b"\xff\xff", "0123456789ABCDEG", "é0"]:
            with self.subTest(hex_text=hex_text):
                with self.assertRaises(zorvane.Error) as raised:
                    zorvane.decry_str_hex(hex_text, b"key")
                self.assertEqual(str(raised.exception), "Error: not a Hex String")

    def test_forgiven_hex(self):
        full = zorvane.encry_str_hex(b"0123456789abcdef", b"k")
        for hex_text in ["", "0", "0123456789ABCDE", full + "Z", full + "é", full + "ABCDEF"]:
            with self.subTest(hex_text=hex_text):
                expected = b"0123456789abcdef" if hex_text.startswith(full) else b""
                self.assertEqual(zorvane.decry_str_hex(hex_text, b"k"), expected)

    def test_bytes_like_arguments(self):
        expected = zorvane.encry_str_hex(b"text", b"key")
        self.assertEqual(zorvane.encry_str_hex(bytearray(b"text"), memoryview(b"key")), expected)
        self.assertEqual(zorvane.md5_print_string(b""), "d41d8cd98f00b204e9800998ecf8427e")
        self.assertEqual(zorvane.encry_str_hex(b"", b"key"), "")
        self.assertEqual(zorvane.encry_str_hex(b"text", b""), oracle_encrypt(b"text", b""))

    def test_what_the_c_interface_would_cut_is_refused(self):
        calls = [
            lambda: zorvane.md5_print_string(b"a\0b"),
            lambda: zorvane.encry_str_hex(b"a\0b", b"key"),
            lambda: zorvane.encry_str_hex(b"ab", b"k\0ey"),
            lambda: zorvane.decry_str_hex("00\x0000", b"key"),
            lambda: zorvane.decry_str_hex("0000", b"k\0"),
        ]
        for call in calls:
            with self.assertRaises(ValueError):
                call()

    def test_str_texts_and_keys_are_refused(self):
        with self.assertRaises(TypeError):
            zorvane.md5_print_string("abc")
        with self.assertRaises(TypeError):
            zorvane.encry_str_hex(b"abc", "key")

    def test_threads_get_their_own_results_and_messages(self):
        wrong = []

        def work(n):
            text, key = f"thread {n}".encode(), f"key{n}".encode()
            for _ in range(300):
                hex_text = zorvane.encry_str_hex(text, key)
                if zorvane.decry_str_hex(hex_text, key) != text:
                    wrong.append((n, "round trip"))
                try:
                    zorvane.decry_str_hex("xx", key)
                    wrong.append((n, "no error"))
                except zorvane.Error as e:
                    if str(e) != "Error: not a Hex String":
                        wrong.append((n, str(e)))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])


class FindingTheLibrary(unittest.TestCase):
    """Each case imports the package in a fresh interpreter."""

    PACKAGE = os.path.dirname(os.path.abspath(zorvane.__file__))
    LIBRARY = os.environ["ZORVANE_LIBRARY"]

    def run_python(self, package_parent, **env_changes):
        env = {k: v for k, v in os.environ.items() if k not in ("ZORVANE_LIBRARY", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = package_parent
        env.update(env_changes)
        code = "import zorvane; print(zorvane.library_path); print(zorvane.md5_print_string(b'abc'))"
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)

    def copy_package(self, directory, with_library):
        target = os.path.join(directory, "zorvane")
        shutil.copytree(self.PACKAGE, target, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        if with_library:
            shutil.copy(self.LIBRARY, os.path.join(target, "libzorvane.so.1"))
        return target

    def test_next_to_itself(self):
        with tempfile.TemporaryDirectory() as d:
            target = self.copy_package(d, with_library=True)
            run = self.run_python(d)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), [os.path.join(target, "libzorvane.so.1"),
                                                  "900150983cd24fb0d6963f7d28e17f72"])

    def test_through_the_environment_variable(self):
        with tempfile.TemporaryDirectory() as d:
            self.copy_package(d, with_library=True)
            run = self.run_python(d, ZORVANE_LIBRARY=self.LIBRARY)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split()[0], self.LIBRARY)

    def test_on_the_system_library_path(self):
        with tempfile.TemporaryDirectory() as d:
            libdir = os.path.join(d, "lib")
            os.mkdir(libdir)
            shutil.copy(self.LIBRARY, os.path.join(libdir, "libzorvane.so.1"))
            self.copy_package(d, with_library=False)
            run = self.run_python(d, LD_LIBRARY_PATH=libdir)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), ["libzorvane.so.1", "900150983cd24fb0d6963f7d28e17f72"])

    def test_a_wrong_variable_is_a_clear_import_error(self):
        with tempfile.TemporaryDirectory() as d:
            self.copy_package(d, with_library=True)
            missing = os.path.join(d, "missing.so")
            run = self.run_python(d, ZORVANE_LIBRARY=missing)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("ImportError: cannot load the Zorvane library", run.stderr)
            self.assertIn(missing, run.stderr)


if __name__ == "__main__":
    unittest.main()

"""The installed zorvane package: the shared vectors, Python's cryptography as
an independent DES, the argument rules, the package's files and
`python -m zorvane`. Run from this folder by an interpreter that has the
package installed (the CTest test python.wheel: the wheel in a fresh venv).
When ZORVANE_CLI names the zorvane tool, `python -m zorvane` is also
compared with it."""

import ast
import hashlib
import importlib.metadata
import os
import random
import subprocess
import sys
import threading
import unittest
import warnings
from pathlib import Path

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where newer releases keep it
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

import zorvane

NOT_HEX = "Error: not a Hex String"
LAST_NULL = "Error: the last char is NULL char."

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from vectors import read_vectors  # noqa: E402


def des_ecb(data, key, decrypt=False):
    """Single DES in ECB mode under the key block: three equal keys make
    triple DES single DES."""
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

    def test_text_cases_both_ways(self):
        for case in read_vectors("text_cases.txt", ["text", "key", "cipher"]):
            with self.subTest(line=case["line"]):
                text, key, cipher = bytes.fromhex(case["text"]), bytes.fromhex(case["key"]), case["cipher"]
                self.assertEqual(zorvane.encry_str_hex(text, key), cipher)
                self.assertEqual(zorvane.TextCipher(key).encrypt_hex(text), cipher)
                self.assertEqual(zorvane.decry_str_hex(cipher, key), text)
                self.assertEqual(zorvane.decry_str_hex(cipher.lower().encode(), key), text)

    def test_des_known_answers_zero_bytes_in_keys_and_texts_included(self):
        for case in read_vectors("des_kat.txt", ["table", "key", "plain", "cipher"]):
            key, plain = bytes.fromhex(case["key"]), bytes.fromhex(case["plain"])
            with self.subTest(line=case["line"]):
                self.assertEqual(zorvane.decry_str_hex(case["cipher"], key), plain.rstrip(b"\0"))
                if not plain.endswith(b"\0"):
                    self.assertEqual(zorvane.encry_str_hex(plain, key), case["cipher"])


class AgainstOracle(unittest.TestCase):
    def test_random_texts_and_keys_with_zero_bytes_anywhere(self):
        rng = random.Random(12)
        byte_pool = bytes(range(256)) + b"\0" * 64  # zero bytes often, at any place
        for _ in range(2000):
            text = bytes(rng.choice(byte_pool) for _ in range(rng.randrange(0, 70)))
            key = bytes(rng.choice(byte_pool) for _ in range(rng.randrange(0, 12)))
            cipher = zorvane.TextCipher(key)
            if text.endswith(b"\0"):
                for encrypt in (zorvane.encry_str_hex, lambda t, _k: cipher.encrypt_hex(t)):
                    with self.assertRaises(zorvane.Error) as raised:
                        encrypt(text, key)
                    self.assertEqual(str(raised.exception), LAST_NULL)
                # What another writer stored for it decrypts to the text less its zero bytes at the end.
                self.assertEqual(zorvane.decry_str_hex(oracle_encrypt(text, key), key), text.rstrip(b"\0"))
                continue
            hex_text = zorvane.encry_str_hex(text, key)
            self.assertEqual(hex_text, oracle_encrypt(text, key), (text, key))
            self.assertEqual(cipher.encrypt_hex(text), hex_text)
            self.assertEqual(zorvane.decry_str_hex(hex_text, key), text)
            self.assertEqual(cipher.decrypt_hex(hex_text.lower()), text)

    def test_a_zero_byte_inside_a_decrypted_text_is_kept(self):
        cipher = des_ecb(b"A\0B\0\0\0\0\0" + b"CDEFGHIJ" + b"K\0\0\0\0\0\0\0", b"k\0y").hex()
        self.assertEqual(zorvane.decry_str_hex(cipher, b"k\0y"), b"A\0B\0\0\0\0\0CDEFGHIJK")

    def test_large_inputs_while_other_threads_run(self):
        # From 64 KiB on the calls run without the interpreter lock.
        rng = random.Random(5)
        texts = [rng.randbytes(1 << 20) + b"!" for _ in range(4)]
        shared = zorvane.TextCipher(b"shared")  # one object for every thread
        wrong = []

        def work(n):
            key = f"key{n}".encode()
            hex_text = zorvane.encry_str_hex(bytearray(texts[n]), key)
            if hex_text != oracle_encrypt(texts[n], key) or zorvane.decry_str_hex(hex_text, key) != texts[n]:
                wrong.append(n)
            if zorvane.md5_print_string(memoryview(texts[n])) != hashlib.md5(texts[n]).hexdigest():
                wrong.append(n)
            hex_text = shared.encrypt_hex(texts[n])
            if hex_text != oracle_encrypt(texts[n], b"shared") or shared.decrypt_hex(hex_text) != texts[n]:
                wrong.append(n)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(len(texts))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])


class Arguments(unittest.TestCase):
    def test_not_hex_raises_error_with_the_message(self):
        cipher = zorvane.TextCipher(b"key")
        for hex_text in ["zz", "0x41", "00 11", b"\xff\xff", "0123456789ABCDEG", "\u00e90", "00\x0000"]:
            for decrypt in (lambda h: zorvane.decry_str_hex(h, b"key"), cipher.decrypt_hex):
                with self.subTest(hex_text=hex_text):
                    with self.assertRaises(zorvane.Error) as raised:
                        decrypt(hex_text)
                    self.assertEqual(str(raised.exception), NOT_HEX)
                    self.assertIsInstance(raised.exception, ValueError)

    def test_forgiven_hex(self):
        full = zorvane.encry_str_hex(b"0123456789abcdef", b"k")
        # A character beyond ASCII is one character where the digits are paired.
        for hex_text in ["", "0", "0123456789ABCDE", full + "Z", full + "\u00e9", full + "\U0001f600",
                         full + "ABCDEF", full.lower().encode()]:
            with self.subTest(hex_text=hex_text):
                expected = b"0123456789abcdef" if hex_text[:32] in (full, full.lower().encode()) else b""
                self.assertEqual(zorvane.decry_str_hex(hex_text, b"k"), expected)

    def test_bytes_like_arguments(self):
        expected = zorvane.encry_str_hex(b"text", b"key")
        self.assertEqual(zorvane.encry_str_hex(bytearray(b"text"), memoryview(b"key")), expected)
        self.assertEqual(zorvane.encry_str_hex(memoryview(b"xtexty")[1:5], bytearray(b"key")), expected)
        self.assertEqual(zorvane.TextCipher(memoryview(b"key")).encrypt_hex(bytearray(b"text")), expected)
        self.assertEqual(zorvane.decry_str_hex(bytearray(expected.encode()), memoryview(b"key")), b"text")
        self.assertEqual(zorvane.md5_print_string(b""), "d41d8cd98f00b204e9800998ecf8427e")
        self.assertEqual(zorvane.encry_str_hex(b"", b"key"), "")
        self.assertEqual(zorvane.encry_str_hex(text=b"text", key=b"key"), expected)

    def test_result_types(self):
        cipher = zorvane.TextCipher(b"K")
        for result, kind in [(zorvane.md5_print_string(b"a"), str), (zorvane.encry_str_hex(b"a", b"K"), str),
                             (zorvane.decry_str_hex("00", b"K"), bytes), (cipher.encrypt_hex(b"a"), str),
                             (cipher.decrypt_hex(b"00"), bytes)]:
            self.assertIs(type(result), kind)

    def test_str_texts_and_keys_are_refused_with_a_hint(self):
        calls = {
            "md5 text": lambda: zorvane.md5_print_string("abc"),
            "encrypt text": lambda: zorvane.encry_str_hex("abc", b"key"),
            "encrypt key": lambda: zorvane.encry_str_hex(b"abc", "key"),
            "decrypt key": lambda: zorvane.decry_str_hex("00", "key"),
            "cipher key": lambda: zorvane.TextCipher("key"),
            "cipher text": lambda: zorvane.TextCipher(b"key").encrypt_hex("abc"),
        }
        for name, call in calls.items():
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, r"must be bytes, not str: encode it"):
                    call()

    def test_other_types_are_refused(self):
        for value in [None, 12, ["a"], object()]:
            with self.subTest(value=value):
                with self.assertRaisesRegex(TypeError, "must be bytes, bytearray or memoryview"):
                    zorvane.encry_str_hex(value, b"key")
                with self.assertRaises(TypeError):
                    zorvane.decry_str_hex(value, b"key")
        with self.assertRaises(BufferError):
            zorvane.md5_print_string(memoryview(b"abcd")[::2])
        for call in [lambda: zorvane.md5_print_string(), lambda: zorvane.md5_print_string(b"a", b"b"),
                     lambda: zorvane.encry_str_hex(b"a", text=b"a"), lambda: zorvane.encry_str_hex(b"a", kee=b"k"),
                     lambda: zorvane.decry_str_hex(key=b"k"), lambda: zorvane.TextCipher(),
                     lambda: zorvane.TextCipher(b"k").encrypt_hex(), lambda: zorvane.TextCipher(b"k", b"l")]:
            with self.assertRaises(TypeError):
                call()


class Package(unittest.TestCase):
    def test_version_is_the_distribution_version(self):
        self.assertRegex(zorvane.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(zorvane.__version__, importlib.metadata.version("zorvane"))

    def test_typed_and_the_stub_names_what_the_module_has(self):
        package = Path(zorvane.__file__).parent
        self.assertTrue((package / "py.typed").is_file())
        stub = ast.parse((package / "_zorvane.pyi").read_text())
        stubbed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
        stubbed |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
        self.assertEqual(stubbed, set(zorvane.__all__))
        for name in zorvane.__all__:
            self.assertTrue(hasattr(zorvane, name), name)

    def test_names_shown_to_users(self):
        self.assertEqual(zorvane.Error.__module__ + "." + zorvane.Error.__name__, "zorvane.Error")
        self.assertEqual(zorvane.TextCipher.__module__, "zorvane")


HELLO = "69DF83D4B603224C879727B45A639F90"  # "Hello, World!" under "K"


class Case:
    def __init__(self, args, stdout=b"", status=0, stderr=b"", env=None, stdin=b""):
        self.args, self.stdout, self.status, self.stderr = args, stdout, status, stderr
        self.env, self.stdin = env or {}, stdin


COMMAND_LINE = [
    Case(["md5", "abc", ""], b"900150983cd24fb0d6963f7d28e17f72\nd41d8cd98f00b204e9800998ecf8427e\n"),
    Case(["encrypt", "Hello, World!"], HELLO.encode() + b"\n", env={"ZORVANE_KEY": "K"}),
    Case(["decrypt", "-z", HELLO.lower()], b"Hello, World!\0", env={"ZORVANE_KEY": "K"}),
    Case(["decrypt", "--key-file", "{dir}/key-crlf", HELLO], b"Hello, World!\n"),
    Case(["encrypt", "--key", "K", "Hello, World!"], HELLO.encode() + b"\n",
         stderr=b"zorvane: warning: other users of this machine can see a key given with --key; "
                b"use --key-file or ZORVANE_KEY\n"),
    Case(["encrypt", "Hello, World!"], b"9AD0B4F8B6AB6007AE24804B509EF809\n", env={"ZORVANE_KEY": "123456789"},
         stderr=b"zorvane: notice: the key has 9 bytes; only its first 8 bytes count\n"),
    Case(["decrypt", HELLO, "zz", HELLO], b"Hello, World!\n", status=1,
         stderr=b"zorvane: record 2: Error: not a Hex String\n", env={"ZORVANE_KEY": "K"}),
    Case(["decrypt", "--keep-going", "8E6BE5CEAD8AD14A", HELLO], b"\nHello, World!\n", status=1,
         stderr=b"zorvane: record 1: the decrypted text holds a newline or a zero byte, which a line cannot "
                b"carry (use -z)\nzorvane: 1 of 2 records were bad\n", env={"ZORVANE_KEY": "K"}),
    Case(["encrypt", "-z"], b"43EB9A2C6BB587374331D094A74F6646EEE685E50AC9C35A\x00161FC6DD4AF4F22E\x00",
         stdin=b"line one\nline two\0second", env={"ZORVANE_KEY": "K"}),
    Case(["encrypt", "x"], status=2, stderr=b"zorvane: no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY\n"),
    Case(["encrypt", "--key-file", "{dir}/missing", "x"], status=3,
         stderr=b"zorvane: cannot read key file '{dir}/missing': No such file or directory\n"),
    Case(["hash", "x"], status=2, stderr=b"zorvane: unknown command 'hash' (md5, encrypt or decrypt)\n"),
    Case(["md5", "--bogus"], status=2, stderr=b"zorvane: unknown option '--bogus'\n"),
    Case(["md5", "--key=K"], status=2, stderr=b"zorvane: md5 takes no key\n"),
    Case(["--version"], b"zorvane " + zorvane.__version__.encode() + b"\n"),
]


class CommandLine(unittest.TestCase):
    """python -m zorvane, and the zorvane tool when ZORVANE_CLI names it."""

    def setUp(self):
        import tempfile
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        with open(os.path.join(self.dir.name, "key-crlf"), "wb") as f:
            f.write(b"K\r\n")

    def run_program(self, program, case):
        env = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
        env.update(case.env)
        args = [a.replace("{dir}", self.dir.name) for a in case.args]
        run = subprocess.run(program + args, input=case.stdin, env=env, capture_output=True, timeout=60)
        # Usage errors end with a hint that names the program.
        stderr = b"".join(line for line in run.stderr.splitlines(keepends=True) if not line.startswith(b"Try '"))
        return run.stdout, run.returncode, stderr

    def check(self, program):
        for case in COMMAND_LINE:
            with self.subTest(program=program[-1], args=case.args):
                expected = (case.stdout, case.status, case.stderr.replace(b"{dir}", self.dir.name.encode()))
                self.assertEqual(self.run_program(program, case), expected)

    def test_python_m_zorvane(self):
        self.check([sys.executable, "-m", "zorvane"])

    @unittest.skipUnless(os.environ.get("ZORVANE_CLI"), "ZORVANE_CLI names no tool to compare with")
    def test_the_tool_gives_the_same(self):
        self.check([os.environ["ZORVANE_CLI"]])

    def test_help(self):
        run = subprocess.run([sys.executable, "-m", "zorvane", "--help"], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        for word in [b"md5", b"encrypt", b"decrypt", b"--key-file", b"ZORVANE_KEY", b"--keep-going", b"-z"]:
            self.assertIn(word, run.stdout)


if __name__ == "__main__":
    unittest.main()

"""The installed zorvane package: the shared vectors, Python's cryptography as
an independent DES, the argument rules, the errors' attributes, keys,
pickling and the package's files. Run by an interpreter that has the package
installed (tests/python/CMakeLists.txt: the offline install in a fresh venv)."""

import ast
import hashlib
import importlib.metadata
import os
import random
import copy
import pickle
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

import array
import ctypes

import zorvane

try:
    import numpy
except ImportError:
    numpy = None

# The shared vectors have keys over 8 bytes; the Keys tests look at the warning.
warnings.filterwarnings("ignore", "the key has", UserWarning)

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

    def test_texts_and_keys_with_zero_bytes_inside(self):
        for case in read_vectors("zero_byte_cases.txt", ["text", "key", "cipher"]):
            with self.subTest(line=case["line"]):
                text, key, cipher = bytes.fromhex(case["text"]), bytes.fromhex(case["key"]), case["cipher"]
                self.assertEqual(zorvane.encry_str_hex(text, key), cipher)
                self.assertEqual(zorvane.decry_str_hex(cipher, key), text)
                self.assertEqual(zorvane.decry_str_hex_many([cipher], key), [text])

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
                with self.assertRaisesRegex(TypeError, r"must be bytes, .*, not str: encode it first"):
                    call()

    def test_other_types_are_refused(self):
        for value in [None, 12, ["a"], object()]:
            with self.subTest(value=value):
                with self.assertRaisesRegex(TypeError, "must be bytes, bytearray, or a memoryview or other buffer"):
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


class Buffers(unittest.TestCase):
    """A text, key or hex may be any buffer of single bytes in one dimension;
    a buffer of anything else is refused, not read as its raw bytes."""

    def accepted(self):
        values = [bytearray(b"text"), memoryview(b"text"), memoryview(b"text").cast("c"), array.array("B", b"text"),
                  array.array("b", b"text"), (ctypes.c_char * 4).from_buffer_copy(b"text")]  # format '<c'
        if numpy is not None:
            values += [numpy.frombuffer(b"text", numpy.uint8), numpy.frombuffer(b"text", numpy.int8),
                       numpy.frombuffer(b"xtextx", numpy.uint8)[1:5]]
        return values

    def refused(self):
        values = [array.array("H", b"text"), memoryview(b"text").cast("B", (2, 2)), 1.5, 12]
        if numpy is not None:
            values += [numpy.float64(1.5), numpy.int64(1), numpy.uint8(65), numpy.array([1.0, 2.0]),
                       numpy.zeros((2, 2), numpy.uint8)]
        return values

    def test_every_byte_buffer_is_its_bytes(self):
        hex_text = zorvane.encry_str_hex(b"text", b"text")
        for value in self.accepted():
            with self.subTest(value=value):
                self.assertEqual(zorvane.encry_str_hex(value, value), hex_text)
                self.assertEqual(zorvane.TextCipher(value).encrypt_hex(b"text"), hex_text)
                self.assertEqual(zorvane.md5_print_string(value), hashlib.md5(b"text").hexdigest())
                self.assertEqual(zorvane.encry_str_hex_many([value], b"text"), [hex_text])

    def test_other_buffers_and_values_are_refused_naming_what_is_taken(self):
        text_types = r"must be bytes, bytearray, or a memoryview or other buffer of bytes \(format 'B', 'b' or 'c', one dimension\)"
        hex_types = r"must be str, bytes, bytearray, or a memoryview or other buffer of bytes"
        for value in self.refused():
            with self.subTest(value=value):
                for call, pattern in [(lambda: zorvane.encry_str_hex(value, b"k"), "text " + text_types),
                                      (lambda: zorvane.encry_str_hex(b"t", value), "key " + text_types),
                                      (lambda: zorvane.TextCipher(value), "key " + text_types),
                                      (lambda: zorvane.decry_str_hex(value, b"k"), "hex_text " + hex_types),
                                      (lambda: zorvane.hex_cipher_problem(value), "hex_text " + hex_types),
                                      (lambda: zorvane.md5_print_string_many([value]), r"texts\[0\] " + text_types)]:
                    with self.assertRaisesRegex(TypeError, pattern):
                        call()
        if numpy is not None:
            with self.assertRaisesRegex(TypeError, r"not numpy.float64 \(a 0-dimensional buffer of format 'd'\)"):
                zorvane.encry_str_hex(numpy.float64(1.5), b"k")


class Encoding(unittest.TestCase):
    """Decryption gives bytes, or with encoding= the str they decode to."""

    def test_codecs(self):
        cipher = zorvane.TextCipher(b"k")
        plain = "Łukasz café"
        for encoding, expected in [("utf-8", plain), ("UTF8", plain), ("latin-1", plain.encode().decode("latin-1")),
                                   ("cp437", plain.encode().decode("cp437")), ("utf-8-sig", plain), (None, plain.encode())]:
            hex_text = zorvane.encry_str_hex(plain.encode(), b"k")
            with self.subTest(encoding=encoding):
                self.assertEqual(zorvane.decry_str_hex(hex_text, b"k", encoding=encoding), expected)
                self.assertEqual(cipher.decrypt_hex(hex_text, encoding=encoding), expected)
        self.assertEqual(zorvane.decry_str_hex("", b"k", encoding="ascii"), "")

    def test_a_text_that_does_not_decode_and_bad_encodings(self):
        hex_text = zorvane.encry_str_hex(b"\xc5ukasz", b"k")
        with self.assertRaises(UnicodeDecodeError) as raised:
            zorvane.decry_str_hex(hex_text, b"k", encoding="utf-8")
        self.assertEqual(raised.exception.start, 0)
        for encoding, error in [("no-such-codec", LookupError), ("hex", LookupError), ("rot13", LookupError),
                                (b"utf-8", TypeError), (8, TypeError)]:
            with self.subTest(encoding=encoding):
                with self.assertRaises(error):
                    zorvane.decry_str_hex(hex_text, b"k", encoding=encoding)
        with self.assertRaisesRegex(TypeError, "at most 2 positional"):
            zorvane.decry_str_hex(hex_text, b"k", "utf-8")


MIB = 1 << 20


class LargeCalls(unittest.TestCase):
    """Inputs of several MiB go in chunks (with the lock released and signals
    looked at between them): the results are those of the whole text."""

    def setUp(self):
        rng = random.Random(19)
        self.text = rng.randbytes(3 * MIB + 13).replace(b"!", b"\0") + b"!"  # zero bytes anywhere but at the end
        self.key = b"large"
        self.hex = oracle_encrypt(self.text, self.key)

    def test_digest_and_both_ways(self):
        self.assertEqual(zorvane.md5_print_string(self.text), hashlib.md5(self.text).hexdigest())
        cipher = zorvane.TextCipher(self.key)
        for encrypt, decrypt in [(lambda t: zorvane.encry_str_hex(t, self.key), lambda h: zorvane.decry_str_hex(h, self.key)),
                                 (cipher.encrypt_hex, cipher.decrypt_hex)]:
            self.assertEqual(encrypt(self.text), self.hex)
            self.assertEqual(decrypt(self.hex), self.text)
            self.assertEqual(decrypt(self.hex.lower().encode()), self.text)

    def test_the_forgiving_rules_and_trailing_zeros(self):
        cases = {
            "a partial block and an odd last byte": (self.hex + "0123456789AB" + "Z", self.text),
            "zero bytes across the last blocks": (oracle_encrypt(self.text + b"\0" * 20, self.key), self.text),
            "more than a few zero bytes": (oracle_encrypt(self.text + b"\0" * 1000, self.key), self.text),
            "nothing but zero bytes": (oracle_encrypt(b"\0" * (2 * MIB), self.key), b""),
        }
        for name, (hex_text, plain) in cases.items():
            with self.subTest(name):
                self.assertEqual(zorvane.decry_str_hex(hex_text, self.key), plain)

    def test_bad_digits_anywhere_are_found_with_their_position(self):
        for position in [1, 2 * MIB + 1, len(self.hex) - 15, len(self.hex) + 3]:
            hex_text = bytearray(self.hex.encode() + b"0123")
            hex_text[position - 1] = ord("g")
            with self.subTest(position=position):
                with self.assertRaises(zorvane.Error) as raised:
                    zorvane.decry_str_hex(hex_text, self.key)
                self.assertEqual((str(raised.exception), raised.exception.position), (NOT_HEX, position))

    def test_a_last_zero_byte_is_refused_before_the_work(self):
        with self.assertRaises(zorvane.Error) as raised:
            zorvane.encry_str_hex(self.text + b"\0", self.key)
        self.assertIs(raised.exception.kind, zorvane.ErrorKind.LAST_CHAR_NULL)


class Errors(unittest.TestCase):
    def test_kind_position_and_message(self):
        cipher = zorvane.TextCipher(b"k")
        cases = [
            (lambda: zorvane.decry_str_hex("00zz", b"k"), zorvane.ErrorKind.NOT_HEX, 3, NOT_HEX),
            (lambda: cipher.decrypt_hex(b"0123456789abcdef0X"), zorvane.ErrorKind.NOT_HEX, 18, NOT_HEX),
            # a str counts characters, one byte position each
            (lambda: zorvane.decry_str_hex("0\u4e2d\u00e9", b"k"), zorvane.ErrorKind.NOT_HEX, 2, NOT_HEX),
            (lambda: zorvane.encry_str_hex(b"a\0", b"k"), zorvane.ErrorKind.LAST_CHAR_NULL, None, LAST_NULL),
            (lambda: cipher.encrypt_hex(b"\0"), zorvane.ErrorKind.LAST_CHAR_NULL, None, LAST_NULL),
        ]
        for call, kind, position, message in cases:
            with self.subTest(message=message, position=position):
                with self.assertRaises(zorvane.Error) as raised:
                    call()
                e = raised.exception
                self.assertEqual((e.kind, e.position, e.index, str(e)), (kind, position, None, message))
                self.assertIsInstance(e, ValueError)
                again = pickle.loads(pickle.dumps(e))  # as an error comes back from a worker process
                self.assertEqual((again.kind, again.position, str(again)), (kind, position, message))

    def test_an_error_made_elsewhere_has_the_attributes(self):
        e = zorvane.Error("made by hand")
        self.assertEqual((e.kind, e.position, e.index), (None, None, None))


class HexCipherProblem(unittest.TestCase):
    def test_lines(self):
        cases = [
            ("", None),
            ("0123456789ABCDEF", None),
            (b"0123456789abcdef" * 2, None),
            ("0123z5", "byte 5 is 'z', not a hex digit"),
            ("00 00", "byte 3 is ' ', not a hex digit"),
            ("0" * 31, "31 hex digits: the last one is unpaired"),
            ("0" * 16 + "\r", "17 bytes: the last one is unpaired"),
            ("0" * 24, "8 hex digits after the last whole block"),
            (bytearray(b"\xff0"), "byte 1 is \\xFF, not a hex digit"),
            (memoryview(b"00'0"), "byte 3 is \\x27, not a hex digit"),
            ("\u00e90", "byte 1 is \\xE9, not a hex digit"),  # up to U+00FF: the Latin-1 byte
            ("00\u4e2d", "3 bytes: the last one is unpaired"),
            ("\u4e2d0", "byte 1 is '?', not a hex digit"),  # beyond: '?', as str.encode("latin-1", "replace")
        ]
        for hex_text, line in cases:
            with self.subTest(hex_text=hex_text):
                self.assertEqual(zorvane.hex_cipher_problem(hex_text), line)

    def test_it_names_what_decryption_refuses_or_ignores(self):
        for hex_text in ["0x00", "00" * 8 + "0", "00" * 9, "0g" * 8]:
            with self.subTest(hex_text=hex_text):
                refused = zorvane.hex_cipher_problem(hex_text).endswith("not a hex digit")
                try:
                    zorvane.decry_str_hex(hex_text, b"k")
                    self.assertFalse(refused)
                except zorvane.Error:
                    self.assertTrue(refused)

    def test_other_types(self):
        for value in [None, 12]:
            with self.assertRaises(TypeError):
                zorvane.hex_cipher_problem(value)


class Keys(unittest.TestCase):
    LONG = b"Secret-9!"  # 9 bytes

    def calls(self, key):
        return {
            "encry_str_hex": lambda: zorvane.encry_str_hex(b"x", key),
            "decry_str_hex": lambda: zorvane.decry_str_hex("", key),
            "encry_str_hex_many": lambda: zorvane.encry_str_hex_many([b"x"], key),
            "decry_str_hex_many": lambda: zorvane.decry_str_hex_many([""], key),
            "TextCipher": lambda: zorvane.TextCipher(key),
        }

    def test_a_key_over_8_bytes_warns_without_showing_it(self):
        for name, call in self.calls(self.LONG).items():
            with self.subTest(name):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    call()
                self.assertEqual([str(w.message) for w in caught],
                                 ["the key has 9 bytes; only its first 8 bytes count"])
                self.assertIs(caught[0].category, UserWarning)
                self.assertEqual(caught[0].filename, __file__)  # the caller's line
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    with self.assertRaises(UserWarning):
                        call()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for call in self.calls(b"12345678").values():
                call()
        self.assertEqual(caught, [])

    def test_only_the_first_8_bytes_count(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            self.assertEqual(zorvane.encry_str_hex(b"text", self.LONG), zorvane.encry_str_hex(b"text", self.LONG[:8]))


class TextCipherObject(unittest.TestCase):
    def test_pickles_as_its_key_block(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            keys = [b"", b"K", b"k\0y", b"12345678", b"123456789"]
            ciphers = [zorvane.TextCipher(k) for k in keys]
        for key, cipher in zip(keys, ciphers):
            with self.subTest(key=key):
                block = (key + b"\0" * 8)[:8]
                data = pickle.dumps(cipher)
                self.assertIn(block, data)  # the key travels in the pickle
                with warnings.catch_warnings():
                    warnings.simplefilter("error")  # an 8-byte block gives no warning
                    for other in [pickle.loads(data), copy.copy(cipher), copy.deepcopy(cipher)]:
                        self.assertIsInstance(other, zorvane.TextCipher)
                        self.assertEqual(other.encrypt_hex(b"Hello, World!"), zorvane.encry_str_hex(b"Hello, World!", block))

    def test_init_again_keeps_the_key_and_raises(self):
        cipher = zorvane.TextCipher(b"K")
        with self.assertRaisesRegex(TypeError, "keeps its key"):
            cipher.__init__(b"other")
        self.assertEqual(cipher.encrypt_hex(b"Hello, World!"), "69DF83D4B603224C879727B45A639F90")

    def test_an_object_without_init_has_no_key(self):
        bare = zorvane.TextCipher.__new__(zorvane.TextCipher)
        for call in [lambda: bare.encrypt_hex(b"x"), lambda: bare.decrypt_hex("00"),
                     lambda: bare.decrypt_hex_many(["00"]), lambda: pickle.dumps(bare)]:
            with self.assertRaisesRegex(TypeError, "no key"):
                call()
        bare.__init__(b"K")
        self.assertEqual(bare.encrypt_hex(b"Hello, World!"), "69DF83D4B603224C879727B45A639F90")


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


if __name__ == "__main__":
    unittest.main()

"""The batch calls of the installed zorvane package: any iterable in, a list
out, None for missing items, bad items raised with their index or given as
None, and the same results as the single calls."""

import array
import codecs
import itertools
import math
import random
import subprocess
import sys
import threading
import unittest
import warnings
from concurrent.futures import ThreadPoolExecutor

import zorvane

NOT_HEX = "Error: not a Hex String"
LAST_NULL = "Error: the last char is NULL char."
KEY = b"batchkey"
CIPHER = zorvane.TextCipher(KEY)

try:
    import pandas
except ImportError:
    pandas = None
try:
    import numpy
except ImportError:
    numpy = None


def singles(service, items):
    """What the single calls give for each item, None for a missing one or an error."""
    one = {"md5": zorvane.md5_print_string, "encrypt": CIPHER.encrypt_hex, "decrypt": CIPHER.decrypt_hex}[service]
    out = []
    for item in items:
        try:
            out.append(None if item is None or isinstance(item, float) else one(item))
        except zorvane.Error:
            out.append(None)
    return out


BATCHES = {
    "md5": [lambda items, **kw: zorvane.md5_print_string_many(items, **kw)],
    "encrypt": [lambda items, **kw: zorvane.encry_str_hex_many(items, KEY, **kw), CIPHER.encrypt_hex_many],
    "decrypt": [lambda items, **kw: zorvane.decry_str_hex_many(items, KEY, **kw), CIPHER.decrypt_hex_many],
}


class Results(unittest.TestCase):
    def setUp(self):
        rng = random.Random(18)
        self.texts = [rng.randbytes(rng.randrange(0, 40)).replace(b"\0", b"z") for _ in range(3000)]
        self.texts += [b"a\0b", b"\0x", rng.randbytes(5000) + b"!", rng.randbytes(3 << 20) + b"!"]  # beyond one gather
        self.hexes = [CIPHER.encrypt_hex(t) for t in self.texts]

    def test_every_service_equals_the_single_calls(self):
        for service, items in [("md5", self.texts), ("encrypt", self.texts), ("decrypt", self.hexes)]:
            for batch in BATCHES[service]:
                with self.subTest(service=service, batch=batch):
                    self.assertEqual(batch(items), singles(service, items))

    def test_any_iterable_and_item_type(self):
        hexes = self.hexes[:50]
        expected = self.texts[:50]
        mixed = [h if i % 4 == 0 else h.encode() if i % 4 == 1 else bytearray(h.encode()) if i % 4 == 2
                 else memoryview(h.lower().encode()) for i, h in enumerate(hexes)]
        long_hex, long_text = self.hexes[-2], self.texts[-2]  # a long item: the batch goes item by item
        self.assertEqual(CIPHER.decrypt_hex_many(h for h in hexes + [long_hex]), expected + [long_text])
        for name, items in [("list", hexes), ("tuple", tuple(hexes)), ("generator", (h for h in hexes)),
                            ("mixed", mixed), ("dict keys", dict.fromkeys(hexes))]:
            with self.subTest(name):
                self.assertEqual(CIPHER.decrypt_hex_many(items), expected)
        texts = [bytearray(t) for t in self.texts[:50]]
        self.assertEqual(CIPHER.encrypt_hex_many(texts), hexes)
        self.assertEqual(zorvane.md5_print_string_many(memoryview(t) for t in self.texts[:50]),
                         [zorvane.md5_print_string(t) for t in self.texts[:50]])
        self.assertEqual(zorvane.decry_str_hex_many([], KEY), [])

    def test_missing_items_give_none(self):
        hello = CIPHER.encrypt_hex(b"Hello")
        for service, items, expected in [
            ("decrypt", [None, hello, math.nan, float("nan")], [None, b"Hello", None, None]),
            ("encrypt", [b"Hello", None, math.nan], [hello, None, None]),
            ("md5", [None, b""], [None, "d41d8cd98f00b204e9800998ecf8427e"]),
        ]:
            for batch in BATCHES[service]:
                with self.subTest(service=service):
                    self.assertEqual(batch(items), expected)

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_a_pandas_series_with_missing_values(self):
        series = pandas.Series([self.hexes[0], None, float("nan"), self.hexes[1]])
        self.assertEqual(CIPHER.decrypt_hex_many(series), [self.texts[0], None, None, self.texts[1]])
        frame = pandas.read_csv(__import__("io").StringIO("id,c\n1,\n2," + self.hexes[2] + "\n"))
        self.assertEqual(CIPHER.decrypt_hex_many(frame["c"]), [None, self.texts[2]])

    def test_zero_bytes_at_the_end_are_removed(self):
        # Cipher texts no encryption here makes: plain texts that end in zero bytes.
        from test_binding import oracle_encrypt
        items = [oracle_encrypt(b"abc" + b"\0" * n, KEY) for n in (0, 5, 13, 300, 5000)] + [oracle_encrypt(b"\0" * 64, KEY)]
        results = CIPHER.decrypt_hex_many(items)
        self.assertEqual(results, [b"abc"] * 5 + [b""])
        self.assertTrue(all(type(r) is bytes for r in results))
        # Packed: results far shorter than the room they had.
        self.assertEqual(unpacked(CIPHER.decrypt_hex_many(items * 20, packed=True)), results * 20)

    def test_batches_within_a_batch(self):
        # Python code that a batch runs on its thread (a generator of its
        # items, a codec of its results) may run batches of its own.
        chunks = [self.texts[i:i + 100] for i in range(0, 1000, 100)]
        items = (h for chunk in chunks for h in CIPHER.encrypt_hex_many(chunk))
        self.assertEqual(CIPHER.decrypt_hex_many(items), self.texts[:1000])
        others = self.hexes[1000:2000]

        def decode(data, errors="strict"):
            CIPHER.decrypt_hex_many(others)
            return bytes(data).decode("latin-1"), len(data)
        name = "zorvane_test_nested"
        codecs.register(lambda asked: codecs.CodecInfo(None, decode, name=name) if asked == name else None)
        self.assertEqual(CIPHER.decrypt_hex_many(self.hexes[:1000], encoding=name),
                         [t.decode("latin-1") for t in self.texts[:1000]])


class BadItems(unittest.TestCase):
    def test_raise_names_the_first_bad_item(self):
        good = CIPHER.encrypt_hex(b"good text")  # 32 digits
        long_good = CIPHER.encrypt_hex(b"x" * 3000)  # decrypted on its own, not gathered
        bad_block = good[:5] + "g" + good[6:]  # in a whole block
        bad_rest = good + "0g"  # among the digits after the whole blocks
        bad_long = long_good[:4000] + "g" + long_good[4001:]
        cases = [
            ([good, bad_block, bad_rest], 1, 6),
            ([good, bad_rest, bad_block], 1, 34),
            ([bad_long, bad_block], 0, 4001),
            ([good, bad_block, bad_long], 1, 6),
            ([long_good] * 3 + [None, bad_rest], 4, 34),
            ([good] * 5000 + [bad_block], 5000, 6),  # past the first gathered chunk
        ]
        for items, index, position in cases:
            for batch in BATCHES["decrypt"]:
                with self.subTest(index=index, position=position):
                    with self.assertRaises(zorvane.Error) as raised:
                        batch(items)
                    e = raised.exception
                    self.assertEqual((str(e), e.kind, e.index, e.position),
                                     (NOT_HEX, zorvane.ErrorKind.NOT_HEX, index, position))
                    self.assertEqual(batch(items, errors="none"), singles("decrypt", items))
        for batch in BATCHES["encrypt"]:
            with self.assertRaises(zorvane.Error) as raised:
                batch([b"a", None, b"b\0", b"c\0"])
            self.assertEqual((raised.exception.index, raised.exception.kind), (2, zorvane.ErrorKind.LAST_CHAR_NULL))
            self.assertEqual(batch([b"a", b"b\0"], errors="none"), [CIPHER.encrypt_hex(b"a"), None])

    def test_a_failed_batch_leaves_its_items_as_they_were(self):
        # The plain texts written before the bad item are wiped; the items
        # themselves, of every kind, are not touched.
        good = CIPHER.encrypt_hex(b"good text")
        items = [good, good.encode(), bytearray(good.encode()), CIPHER.encrypt_hex(b"y" * 3000), "", None]
        items = items * 3 + [good[:5] + "g" + good[6:]]
        shown = [repr(i) for i in items]  # new objects: what the items hold now
        for batch in BATCHES["decrypt"]:
            with self.assertRaises(zorvane.Error):
                batch(items)
            self.assertEqual([repr(i) for i in items], shown)
            self.assertEqual(batch(items[:-1]), singles("decrypt", items[:-1]))

    def test_wrong_types_and_arguments(self):
        cases = [
            (lambda: CIPHER.decrypt_hex_many(["00", 12]), TypeError, r"hex_texts\[1\] must be str, bytes, .*; or None, a float NaN, pandas.NA or pandas.NaT .*, not int"),
            (lambda: zorvane.encry_str_hex_many([b"a", "text"], KEY), TypeError, r"texts\[1\] must be bytes, .*, not str: encode it"),
            (lambda: zorvane.md5_print_string_many([1.5]), TypeError, r"texts\[0\]"),
            (lambda: zorvane.md5_print_string_many(12), TypeError, "not iterable"),
            (lambda: zorvane.decry_str_hex_many(["00"], "key"), TypeError, "key must be bytes"),
            (lambda: CIPHER.decrypt_hex_many(["00"], errors="ignore"), ValueError, "'raise' or 'none'"),
            (lambda: CIPHER.decrypt_hex_many(["00"], "raise", None), TypeError, "at most 2 positional arguments"),
            (lambda: zorvane.decry_str_hex_many(["00"]), TypeError, "missing required argument 'key'"),
        ]
        for call, error, pattern in cases:
            with self.subTest(pattern):
                with self.assertRaisesRegex(error, pattern):
                    call()


class MissingValues(unittest.TestCase):
    def test_every_missing_value_gives_none(self):
        values = [None, math.nan, float("-nan")]
        if numpy is not None:
            values += [numpy.float64("nan"), numpy.float32("nan"), numpy.float16("nan"), numpy.longdouble("nan")]
        if pandas is not None:
            values += [pandas.NA, pandas.NaT]
        hello = CIPHER.encrypt_hex(b"Hello")
        for service, item, result in [("md5", b"Hello", zorvane.md5_print_string(b"Hello")),
                                      ("encrypt", b"Hello", hello), ("decrypt", hello, b"Hello")]:
            for batch in BATCHES[service]:
                with self.subTest(service=service):
                    self.assertEqual(batch([item] + values + [item]), [result] + [None] * len(values) + [result])

    @unittest.skipIf(numpy is None, "NumPy is not installed")
    def test_numbers_that_are_not_missing_are_refused(self):
        for value in [1.5, numpy.float32(1.5), numpy.float64(0.0), numpy.int64(1), numpy.array([1.0])]:
            with self.subTest(value=value):
                with self.assertRaisesRegex(TypeError, r"texts\[1\] must be bytes, .*; or None, a float NaN, pandas.NA or pandas.NaT"):
                    CIPHER.encrypt_hex_many([b"a", value], errors="none")

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_pandas_columns_of_every_missing_kind(self):
        hexes = [CIPHER.encrypt_hex(b"a"), CIPHER.encrypt_hex(b"b")]
        string = pandas.Series([hexes[0], None, hexes[1]], dtype="string")  # its missing value is pandas.NA
        self.assertEqual(CIPHER.decrypt_hex_many(string, errors="none"), [b"a", None, b"b"])
        self.assertEqual(CIPHER.decrypt_hex_many(numpy.array([numpy.nan], numpy.float32)), [None])
        self.assertEqual(CIPHER.decrypt_hex_many([pandas.NaT, hexes[0]]), [None, b"a"])

    def test_numpy_and_pandas_are_not_imported(self):
        code = ("import sys, zorvane\n"
                "assert zorvane.md5_print_string_many([None, float('nan'), bytearray(b'a')])[0] is None\n"
                "try:\n    zorvane.md5_print_string_many([object()])\nexcept TypeError:\n    pass\n"
                "print(sorted({'numpy', 'pandas'} & set(sys.modules)))\n")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "[]\n", ""))


def encrypted(texts):
    return [CIPHER.encrypt_hex(t) for t in texts]


class Encoding(unittest.TestCase):
    """encoding= gives str items; a text that does not decode raises, at the
    first such item in order whatever its length, or gives None."""

    LONG_BAD = b"\xff" * 300  # deciphered on its own, not with the short items
    SHORT_BAD = b"\xc5z"

    def test_items_decode_in_every_codec(self):
        texts = [b"caf\xc3\xa9", b"", "\u0141".encode() * 200, b"plain", b"a\0b"]
        items = encrypted(texts) + [None]
        for encoding in ["utf-8", "latin-1", "cp437", "utf-16-le"]:
            usable = [t for t in texts if encoding != "utf-16-le" or len(t) % 2 == 0]
            expected = [t.decode(encoding) for t in usable] + [None]
            for batch in BATCHES["decrypt"]:
                with self.subTest(encoding=encoding):
                    self.assertEqual(batch(encrypted(usable) + [None], encoding=encoding), expected)
        self.assertEqual(CIPHER.decrypt_hex_many(items, encoding=None), texts + [None])

    def test_the_first_text_that_does_not_decode_is_raised(self):
        good = b"ok"
        cases = [
            ([good, self.SHORT_BAD, self.LONG_BAD], 1),
            ([good, self.LONG_BAD, self.SHORT_BAD], 1),
            ([self.SHORT_BAD, self.LONG_BAD], 0),
            ([self.LONG_BAD] + [good] * 3 + [self.SHORT_BAD], 0),
            ([good] * 6000 + [self.SHORT_BAD], 6000),
        ]
        for texts, index in cases:
            items = encrypted(texts)
            for batch in BATCHES["decrypt"]:
                with self.subTest(index=index, size=len(texts)):
                    with self.assertRaises(UnicodeDecodeError) as raised:
                        batch(items, encoding="utf-8")
                    self.assertEqual(raised.exception.index, index)
                    self.assertEqual(raised.exception.encoding, "utf-8")
                    expected = [None if t in (self.SHORT_BAD, self.LONG_BAD) else t.decode() for t in texts]
                    self.assertEqual(batch(items, encoding="utf-8", errors="none"), expected)

    def test_a_failed_batch_leaves_shared_objects_alone(self):
        # One-character str and one-byte bytes objects are the interpreter's
        # own, shared by every user: they are never wiped.
        for encoding in ["latin-1", "utf-8"]:
            with self.assertRaises(UnicodeDecodeError):
                CIPHER.decrypt_hex_many(encrypted([b"A", b"B"] + [self.LONG_BAD]), encoding="ascii")
            self.assertEqual((chr(65), bytes([66]).decode(encoding)), ("A", "B"))
        self.assertEqual(zorvane.decry_str_hex_many(encrypted([b"A"]), KEY), [b"A"])
        self.assertEqual(bytes([65]), b"A")

    def test_bad_options(self):
        for call, error in [(lambda: CIPHER.decrypt_hex_many([], encoding="no-such-codec"), LookupError),
                            (lambda: CIPHER.decrypt_hex_many([], encoding=1), TypeError),
                            (lambda: CIPHER.decrypt_hex_many([], encoding="utf-8", packed=True), ValueError),
                            (lambda: zorvane.decry_str_hex_many([], KEY, encoding="hex"), LookupError)]:
            with self.assertRaises(error):
                call()


def unpacked(packed):
    """The list that packed=True stands for."""
    missing = set(packed.missing)
    return [None if i in missing else bytes(packed.data[packed.offsets[i]:packed.offsets[i + 1]])
            for i in range(len(packed.offsets) - 1)]


class Packed(unittest.TestCase):
    def setUp(self):
        rng = random.Random(27)
        self.texts = [rng.randbytes(rng.randrange(0, 300)).replace(b"\0", b"z") for _ in range(6000)]
        self.texts += [b"a\0b", rng.randbytes(5 << 20) + b"!"]
        self.hexes = encrypted(self.texts)

    def test_the_same_results_as_the_list(self):
        bad = self.hexes[3][:5] + "g" + self.hexes[3][6:]
        hexes = self.hexes[:100] + [None, "", bad, self.hexes[4] + "0", bytearray(self.hexes[5].encode()),
                                    self.hexes[6].lower() + "\u4e2d"] + self.hexes[100:]
        texts = self.texts[:100] + [None, b"x\0", memoryview(b"abc")] + self.texts[100:]
        for service, items, batches in [("decrypt", hexes, BATCHES["decrypt"]), ("encrypt", texts, BATCHES["encrypt"]),
                                        ("md5", texts, BATCHES["md5"])]:
            for batch in batches:
                with self.subTest(service=service):
                    kw = {} if service == "md5" else {"errors": "none"}
                    listed = batch(items, **kw)
                    packed = batch(items, packed=True, **kw)
                    self.assertIsInstance(packed.data, bytearray)
                    self.assertEqual(packed.offsets.typecode, "q")
                    self.assertEqual(unpacked(packed), [r.encode() if isinstance(r, str) else r for r in listed])
                    self.assertEqual(list(packed.missing), [i for i, r in enumerate(listed) if r is None])

    def test_a_bad_item_raises_as_in_the_list(self):
        good = CIPHER.encrypt_hex(b"good text")
        long = CIPHER.encrypt_hex(b"x" * 3000)
        for items in [[good, good[:5] + "g" + good[6:]], [good] * 5000 + [good + "0g"], [long[:4000] + "g" + long[4001:]]]:
            with self.assertRaises(zorvane.Error) as listed:
                CIPHER.decrypt_hex_many(items)
            with self.assertRaises(zorvane.Error) as packed:
                CIPHER.decrypt_hex_many(items, packed=True)
            self.assertEqual((packed.exception.index, packed.exception.position, packed.exception.kind),
                             (listed.exception.index, listed.exception.position, listed.exception.kind))
        with self.assertRaises(zorvane.Error) as raised:
            zorvane.encry_str_hex_many([b"a", b"b\0"], KEY, packed=True)
        self.assertEqual(raised.exception.index, 1)

    def test_a_packed_column_as_the_items(self):
        # Texts to hex and back with no object per item, and a Packed read
        # into a list.
        texts = self.texts[:3000] + [None]
        hexes = CIPHER.encrypt_hex_many(texts, packed=True)
        back = CIPHER.decrypt_hex_many(hexes, packed=True)
        self.assertEqual(unpacked(back), texts)
        self.assertEqual(CIPHER.decrypt_hex_many(hexes), texts)
        self.assertEqual(zorvane.md5_print_string_many(back), zorvane.md5_print_string_many(texts))
        self.assertEqual(CIPHER.decrypt_hex_many(hexes, encoding="latin-1"),
                         [t.decode("latin-1") if t is not None else None for t in texts])
        # Made by hand: a str of hex, its offsets, item 0 missing.
        ends = list(itertools.accumulate(len(h) for h in self.hexes[:3]))
        made = zorvane.Packed(("".join(self.hexes[:3]).lower(), array.array("q", [0, 0] + ends), [0]))
        self.assertEqual(zorvane.decry_str_hex_many(made, KEY), [None] + self.texts[:3])
        # A missing item's slice is not read as an item, bad hex or not.
        for missing_slice in ["zz", self.hexes[3]]:
            data = self.hexes[0] + missing_slice + self.hexes[1]
            ends = [0, len(self.hexes[0]), len(self.hexes[0]) + len(missing_slice), len(data)]
            made = zorvane.Packed((data, array.array("q", ends), [1]))
            with self.subTest(missing_slice=missing_slice[:8]):
                self.assertEqual(CIPHER.decrypt_hex_many(made), [self.texts[0], None, self.texts[1]])
                self.assertEqual(unpacked(CIPHER.decrypt_hex_many(made, packed=True)), [self.texts[0], None, self.texts[1]])
                made = zorvane.Packed((data.encode(), array.array("q", ends), [1]))
                self.assertEqual(zorvane.md5_print_string_many(made, packed=True).data,
                                 "".join(zorvane.md5_print_string(h.encode()) for h in self.hexes[:2]).encode())
        if numpy is not None:
            offsets = numpy.array([0, 16, 32], dtype=numpy.int64)
            self.assertEqual(CIPHER.decrypt_hex_many(zorvane.Packed((self.hexes[0][:32], offsets, []))),
                             CIPHER.decrypt_hex_many([self.hexes[0][:16], self.hexes[0][16:32]]))

    def test_a_packed_column_is_checked(self):
        cases = [
            ((b"00", array.array("q", [0, 3]), []), ValueError, r"offsets\[0:2\] is \[0, 3\]"),
            ((b"0000", array.array("q", [0, 4, 2]), []), ValueError, r"offsets\[1:3\]"),
            ((b"00", array.array("q", [-1, 2]), []), ValueError, "rise from 0"),
            ((b"00", array.array("q"), []), ValueError, "one offset more"),
            ((b"00", array.array("q", [0, 2]), [1]), ValueError, r"missing\[0\] is 1"),
            ((b"00", [0, 2], []), TypeError, "64-bit integers"),
            ((b"00", array.array("i", [0, 2]), []), TypeError, "64-bit integers"),
            ((array.array("d", [0.0]), array.array("q", [0, 8]), []), TypeError, "items.data must be str, bytes"),
        ]
        for fields, error, pattern in cases:
            with self.subTest(pattern):
                with self.assertRaisesRegex(error, pattern):
                    CIPHER.decrypt_hex_many(zorvane.Packed(fields))

    def test_an_empty_batch(self):
        packed = zorvane.md5_print_string_many([], packed=True)
        self.assertEqual((bytes(packed.data), list(packed.offsets), list(packed.missing)), (b"", [0], []))


class Threads(unittest.TestCase):
    def test_batches_on_many_threads_at_once(self):
        rng = random.Random(3)
        texts = [rng.randbytes(rng.randrange(1, 60)).replace(b"\0", b"z") for _ in range(40_000)]
        hexes = encrypted(texts)
        chunks = [hexes[i:i + 2500] for i in range(0, len(hexes), 2500)]
        calls = [lambda c: CIPHER.decrypt_hex_many(c), lambda c: unpacked(CIPHER.decrypt_hex_many(c, packed=True)),
                 lambda c: [t.encode("latin-1") for t in CIPHER.decrypt_hex_many(c, encoding="latin-1")]]
        with ThreadPoolExecutor(8) as pool:
            for call in calls:
                results = [r for chunk in pool.map(call, chunks * 3) for r in chunk]
                self.assertEqual(results, texts * 3)

    def test_items_dropped_by_another_thread_meanwhile(self):
        # Another thread that runs while the batch computes, dropping the
        # items from their list and reusing their memory, changes no result;
        # a long bytearray item, read in place, cannot be resized meanwhile.
        # With a long switch interval that thread runs first when the batch
        # lets the interpreter lock go.
        texts = [b"%06d and some more" % i for i in range(300_000)]
        long_text = bytearray(b"L" * 100_000)
        expected = CIPHER.encrypt_hex_many(texts) + [CIPHER.encrypt_hex(bytes(long_text))]
        items = [b"%06d and some more" % i for i in range(300_000)] + [long_text]  # objects of its own
        started, finished = threading.Event(), threading.Event()
        seen = {}

        def meddle():
            started.wait()
            seen["during"] = not finished.is_set()
            del items[:-1]
            seen["junk"] = [b"x" * 18 for _ in range(100_000)]
            try:
                long_text.extend(b"!")
            except BufferError:
                seen["refused"] = True
        interval = sys.getswitchinterval()
        sys.setswitchinterval(30)
        try:
            meddler = threading.Thread(target=meddle)
            meddler.start()
            started.set()
            results = CIPHER.encrypt_hex_many(items)
            finished.set()
            meddler.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertTrue(seen.get("during"), "the other thread ran only after the batch")
        self.assertEqual(results, expected)
        self.assertTrue(seen.get("refused"))
        self.assertEqual(len(items), 1)


class Lock(unittest.TestCase):
    """Other threads run while a batch or a large call computes: with a long
    switch interval, this thread runs again only when the worker lets the
    interpreter lock go, or when the worker is done."""

    def test_the_lock_is_released(self):
        hexes = [CIPHER.encrypt_hex(b"%d" % i) for i in range(300_000)]
        big = CIPHER.encrypt_hex(b"x" * (16 << 20))
        for name, call in [("batch", lambda: CIPHER.decrypt_hex_many(hexes)),
                           ("large call", lambda: zorvane.decry_str_hex(big, KEY))]:
            with self.subTest(name):
                done = threading.Event()

                def work():
                    call()
                    done.set()
                interval = sys.getswitchinterval()
                sys.setswitchinterval(30)
                try:
                    worker = threading.Thread(target=work)
                    worker.start()  # returns once this thread has the lock again
                    still_working = not done.is_set()
                    worker.join()
                finally:
                    sys.setswitchinterval(interval)
                self.assertTrue(still_working)


if __name__ == "__main__":
    warnings.simplefilter("default")
    unittest.main()

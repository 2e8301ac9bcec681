"""The batch calls of the installed zorvane package: any iterable in, a list
out, None for missing items, bad items raised with their index or given as
None, and the same results as the single calls."""

import math
import random
import sys
import threading
import unittest
import warnings

import zorvane

NOT_HEX = "Error: not a Hex String"
LAST_NULL = "Error: the last char is NULL char."
KEY = b"batchkey"
CIPHER = zorvane.TextCipher(KEY)

try:
    import pandas
except ImportError:
    pandas = None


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
    "md5": [lambda items, **kw: zorvane.md5_print_string_many(items)],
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

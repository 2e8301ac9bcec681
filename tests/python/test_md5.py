"""zorvane.md5: a running digest with hashlib's methods, checked against
hashlib over the same parts."""

import array
import hashlib
import itertools
import random
import threading
import unittest

import zorvane


class Digests(unittest.TestCase):
    def test_parts_of_any_size_give_the_digest_of_the_whole(self):
        rng = random.Random(21)
        for size in [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 200, 70_000, 3 << 20]:
            data = rng.randbytes(size)
            cuts = sorted(rng.randrange(0, size + 1) for _ in range(3)) if size else []
            parts = [data[a:b] for a, b in zip([0] + cuts, cuts + [size])] + [b""]
            with self.subTest(size=size, cuts=cuts):
                h = zorvane.md5(parts[0])
                for part in parts[1:]:
                    h.update(part)
                self.assertEqual(h.hexdigest(), hashlib.md5(data).hexdigest())
                self.assertEqual(h.digest(), hashlib.md5(data).digest())
                self.assertEqual(h.hexdigest(), zorvane.md5_print_string(data))

    def test_digest_does_not_end_it_and_copies_go_their_own_way(self):
        h = zorvane.md5(b"abc")
        self.assertEqual(h.hexdigest(), "900150983cd24fb0d6963f7d28e17f72")
        self.assertEqual(h.hexdigest(), "900150983cd24fb0d6963f7d28e17f72")
        other = h.copy()
        h.update(b"d")
        other.update(bytearray(b"x"))
        self.assertEqual((h.hexdigest(), other.hexdigest()),
                         (hashlib.md5(b"abcd").hexdigest(), hashlib.md5(b"abcx").hexdigest()))
        self.assertEqual(zorvane.md5().hexdigest(), "d41d8cd98f00b204e9800998ecf8427e")
        self.assertEqual(zorvane.md5(data=memoryview(b"abc"), usedforsecurity=False).digest(), hashlib.md5(b"abc").digest())

    def test_attributes_as_hashlib_has_them(self):
        ours, theirs = zorvane.md5(), hashlib.md5()
        for name in ["name", "digest_size", "block_size"]:
            self.assertEqual(getattr(ours, name), getattr(theirs, name), name)
        self.assertIsInstance(ours.copy(), zorvane.md5)

    def test_wrong_arguments(self):
        h = zorvane.md5(b"a")
        for call, error in [(lambda: h.update("text"), TypeError), (lambda: h.update(array.array("d", [1.0])), TypeError),
                            (lambda: h.update(None), TypeError), (lambda: zorvane.md5("a"), TypeError),
                            (lambda: h.update(memoryview(b"abcd")[::2]), BufferError)]:
            with self.assertRaises(error):
                call()
        self.assertEqual(h.hexdigest(), hashlib.md5(b"a").hexdigest())  # nothing was added

    def test_one_object_on_several_threads(self):
        # Large updates run without the interpreter lock; each is whole, in
        # some order.
        parts = [bytes([65 + n]) * (1 << 20) for n in range(4)]
        h = zorvane.md5()
        threads = [threading.Thread(target=h.update, args=(p,)) for p in parts]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        orders = {hashlib.md5(b"".join(order)).hexdigest() for order in itertools.permutations(parts)}
        self.assertIn(h.hexdigest(), orders)


if __name__ == "__main__":
    unittest.main()

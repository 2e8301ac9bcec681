"""A million-row table through the SQLite extension: UPDATE to cipher text
under a bound key and back, the cipher text checked against OpenSSL."""

import os
import sqlite3
import unittest

import sqlcases

EXTENSION = os.path.splitext(os.environ["ZORVANE_SQLITE_EXTENSION"])[0]
ROWS = 1_000_000


class Million(unittest.TestCase):
    def test_update_round_trip(self):
        texts = sqlcases.random_texts(ROWS, 11, "abcXYZ019 ,.éß€")
        key = b"K3y!\xe9"
        db = sqlite3.connect(":memory:")
        db.enable_load_extension(True)
        db.load_extension(EXTENSION)
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, p TEXT, c TEXT, d TEXT)")
        db.executemany("INSERT INTO t (p) VALUES (?)", ((t,) for t in texts))
        db.execute("UPDATE t SET c = encry_str_hex(p, ?)", (key,))
        db.execute("UPDATE t SET d = decry_str_hex(c, ?)", (key,))
        self.assertEqual([c for (c,) in db.execute("SELECT c FROM t ORDER BY id")],
                         sqlcases.des_ecb_hex([t.encode() for t in texts], key))
        self.assertEqual(db.execute("SELECT count(*), sum(d IS NOT p) FROM t").fetchone(), (ROWS, 0))


if __name__ == "__main__":
    unittest.main()

"""A million-row table through the PostgreSQL extension: UPDATE to cipher text
under a key and back, the cipher text checked against OpenSSL."""

import unittest

import sqlcases
from pgsql import database, psql


class Million(unittest.TestCase):
    def test_update_round_trip(self):
        rows = 1_000_000
        texts = sqlcases.random_texts(rows, 12, "abcXYZ019 ,.éß€")
        key = "K3y!é"
        expected = sqlcases.des_ecb_hex([t.encode() for t in texts], key.encode())
        db = database("million")
        data = "".join("%d\t%s\t%s\n" % (i, t, e) for i, (t, e) in enumerate(zip(texts, expected)))
        out = psql(db, "CREATE TABLE m (id int, p text, expected text, c text, d text);\n"
                       "COPY m (id, p, expected) FROM STDIN;\n" + data + "\\.\n"
                       "\\set key '" + key + "'\n"
                       "UPDATE m SET c = encry_str_hex(p, :'key');\n"
                       "UPDATE m SET d = decry_str_hex(c, :'key');\n"
                       "SELECT count(*), count(*) FILTER (WHERE c IS DISTINCT FROM expected),"
                       " count(*) FILTER (WHERE d IS DISTINCT FROM p) FROM m;\n")
        self.assertEqual(out, "%d|0|0\n" % rows)


if __name__ == "__main__":
    unittest.main()

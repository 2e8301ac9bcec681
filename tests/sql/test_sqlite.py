"""The SQLite extension on the real engine, through Python's sqlite3 module
and through the sqlite3 shell. ZORVANE_SQLITE_EXTENSION names the built
zorvane_sqlite.so; it is loaded by its name without the suffix, so SQLite
derives the entry point itself."""

import csv
import hashlib
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import sqlcases

EXTENSION = os.path.splitext(os.environ["ZORVANE_SQLITE_EXTENSION"])[0]
SHELL = shutil.which("sqlite3")

# What each case row is computed by, with BLOB arguments and with TEXT ones.
CASE_QUERY = """
SELECT fn, expected,
  CASE fn WHEN 'md5' THEN md5_print_string(a)
          WHEN 'encrypt' THEN encry_str_hex(a, b)
          ELSE decry_str_hex_blob(a, b) END AS by_blob,
  CASE fn WHEN 'md5' THEN md5_print_string(CAST(a AS TEXT))
          WHEN 'encrypt' THEN encry_str_hex(CAST(a AS TEXT), CAST(b AS TEXT))
          ELSE decry_str_hex(CAST(a AS TEXT), CAST(b AS TEXT)) END AS by_text
FROM cases ORDER BY rowid"""


def connect():
    db = sqlite3.connect(":memory:")
    db.text_factory = bytes  # TEXT results may hold any bytes
    db.enable_load_extension(True)
    db.load_extension(EXTENSION)
    db.enable_load_extension(False)
    return db


def case_table(db):
    db.execute("CREATE TABLE cases (fn TEXT, a BLOB, b BLOB, expected BLOB)")
    db.executemany("INSERT INTO cases VALUES (?, ?, ?, ?)", sqlcases.cases())


def sql_blob(value):
    return "NULL" if value is None else "X'%s'" % value.hex()


class Vectors(unittest.TestCase):
    def test_cases_with_blob_and_text_arguments(self):
        db = connect()
        case_table(db)
        rows = db.execute(CASE_QUERY).fetchall()
        self.assertEqual(len(rows), len(sqlcases.cases()))
        for fn, expected, by_blob, by_text in rows:
            self.assertEqual(by_blob, expected, fn)
            self.assertEqual(by_text, expected, fn)
        types = db.execute("""SELECT DISTINCT typeof(md5_print_string(a)), typeof(encry_str_hex(a, b)),
                              typeof(decry_str_hex(a, b)), typeof(decry_str_hex_blob(a, b))
                              FROM cases WHERE fn = 'decrypt'""").fetchall()
        self.assertEqual(types, [(b"text", b"text", b"text", b"blob")])

    def test_bound_key_reused_and_rebound(self):
        # One statement, its key a bound parameter, run once per key: the round
        # keys built for one key must never serve the next.
        db = connect()
        case_table(db)
        statement = "SELECT a, expected, encry_str_hex(a, ?1) FROM cases WHERE fn = 'encrypt' AND b = ?1"
        keys = [k for (k,) in db.execute("SELECT DISTINCT b FROM cases WHERE fn = 'encrypt'")]
        self.assertGreater(len(keys), 10)
        checked = 0
        for key in keys + keys[::-1]:
            for text, expected, got in db.execute(statement, (key,)):
                self.assertEqual(got, expected, (text, key))
                checked += 1
        self.assertEqual(checked, 2 * db.execute("SELECT count(*) FROM cases WHERE fn = 'encrypt'").fetchone()[0])

    def test_cases_through_the_shell(self):
        script = [".load " + EXTENSION, "CREATE TABLE cases (fn TEXT, a BLOB, b BLOB, expected BLOB);",
                  "BEGIN;"]
        for fn, a, b, expected in sqlcases.cases():
            script.append("INSERT INTO cases VALUES ('%s', %s, %s, %s);" % (fn, sql_blob(a), sql_blob(b),
                                                                          sql_blob(expected)))
        script += ["COMMIT;",
                   "SELECT count(*), sum(CAST(by_blob AS BLOB) IS NOT expected OR CAST(by_text AS BLOB) IS NOT expected)"
                   " FROM (%s);" % CASE_QUERY]
        run = subprocess.run([SHELL, "-batch", ":memory:"], input="\n".join(script), capture_output=True,
                             text=True, check=True)
        self.assertEqual(run.stdout.strip(), "%d|0" % len(sqlcases.cases()))


class Arguments(unittest.TestCase):
    def test_null_gives_null(self):
        db = connect()
        calls = ["md5_print_string(NULL)", "encry_str_hex(NULL, 'K')", "encry_str_hex('a', NULL)",
                 "decry_str_hex(NULL, 'K')", "decry_str_hex('00', NULL)", "decry_str_hex('zz', NULL)",
                 "decry_str_hex_blob(NULL, 'K')", "decry_str_hex_blob('00', NULL)"]
        for call in calls:
            self.assertEqual(db.execute("SELECT typeof(%s)" % call).fetchone(), (b"null",), call)

    def test_bytes_taken_whole(self):
        db = connect()
        cipher = db.execute("SELECT encry_str_hex(X'610062', 'K')").fetchone()[0]
        rows = [
            # a zero byte inside a text or a key is an ordinary byte, both ways
            ("SELECT decry_str_hex(?, 'K'), typeof(decry_str_hex(?, 'K'))", (cipher, cipher), (b"a\0b", b"text")),
            ("SELECT decry_str_hex_blob(?, 'K')", (cipher,), (b"a\0b",)),
            ("SELECT encry_str_hex('a', X'4B00') = encry_str_hex('a', 'K')", (), (1,)),
            ("SELECT encry_str_hex('a', X'4B0002') = encry_str_hex('a', 'K')", (), (0,)),
            ("SELECT encry_str_hex('a', X'4B0001') = encry_str_hex('a', 'K')", (), (1,)),  # a parity bit
            ("SELECT md5_print_string(X'610062') = md5_print_string(CAST(X'610062' AS TEXT))", (), (1,)),
            ("SELECT md5_print_string(X'610062')", (), (hashlib.md5(b"a\0b").hexdigest().encode(),)),
            # empty in, empty text out; a number counts as its text
            ("SELECT encry_str_hex('', 'K'), typeof(encry_str_hex(X'', 'K'))", (), (b"", b"text")),
            ("SELECT decry_str_hex_blob('', 'K'), typeof(decry_str_hex_blob('', 'K'))", (), (b"", b"blob")),
            ("SELECT md5_print_string(123) = md5_print_string('123')", (), (1,)),
            # bytes no character set could read come back as they are
            ("SELECT decry_str_hex(encry_str_hex(X'FF80C3', 'K'), 'K')", (), (b"\xff\x80\xc3",)),
        ]
        for sql, params, expected in rows:
            self.assertEqual(db.execute(sql, params).fetchone(), expected, sql)

    def test_deterministic_and_innocuous(self):
        db = connect()
        flags = dict(db.execute("SELECT name, flags FROM pragma_function_list"
                                " WHERE name IN ('md5_print_string', 'encry_str_hex', 'decry_str_hex',"
                                " 'decry_str_hex_blob')").fetchall())
        self.assertEqual(len(flags), 4)
        for name, value in flags.items():
            self.assertEqual(value & 0x200800, 0x200800, name)  # SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC
        # what the flags allow: an index on an expression, a view under an untrusted schema
        db.execute("CREATE TABLE t (c TEXT)")
        db.execute("CREATE INDEX t_plain ON t (decry_str_hex(c, 'K'))")
        db.execute("CREATE VIEW v AS SELECT md5_print_string(c) AS m FROM t")
        db.execute("PRAGMA trusted_schema = OFF")
        db.execute("INSERT INTO t VALUES ('69DF83D4B603224C879727B45A639F90')")
        self.assertEqual(db.execute("SELECT c FROM t WHERE decry_str_hex(c, 'K') = 'Hello, World!'").fetchone(),
                         (b"69DF83D4B603224C879727B45A639F90",))
        self.assertEqual(db.execute("SELECT m FROM v").fetchone(),
                         (hashlib.md5(b"69DF83D4B603224C879727B45A639F90").hexdigest().encode(),))


class Errors(unittest.TestCase):
    def test_messages(self):
        db = connect()
        rows = [
            ("SELECT decry_str_hex('69DF83D4B603224X', 'K')", "Error: not a Hex String"),
            ("SELECT decry_str_hex_blob(X'3030FF30', 'K')", "Error: not a Hex String"),
            ("SELECT encry_str_hex(X'6100', 'K')", "Error: the last char is NULL char."),
        ]
        for sql, message in rows:
            with self.assertRaises(sqlite3.OperationalError, msg=sql) as caught:
                db.execute(sql).fetchall()
            self.assertEqual(str(caught.exception), message)

    def test_failed_row_changes_nothing(self):
        db = connect()
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, c TEXT)")
        db.executemany("INSERT INTO t (c) VALUES (?)",
                       [("69DF83D4B603224C879727B45A639F90",), ("not hex",), ("6AC583C5B63A820C",)])
        db.commit()
        before = db.execute("SELECT * FROM t").fetchall()
        with self.assertRaises(sqlite3.OperationalError):
            db.execute("UPDATE t SET c = decry_str_hex(c, 'K')")
        db.rollback()
        self.assertEqual(db.execute("SELECT * FROM t").fetchall(), before)

    def test_shell_reports_the_message(self):
        run = subprocess.run([SHELL, "-batch", ":memory:", ".load " + EXTENSION,
                              "SELECT decry_str_hex('zz', 'K');"], capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("Error: not a Hex String", run.stderr)
        self.assertEqual(run.stdout, "")


class Readme(unittest.TestCase):
    def test_csv_recipe(self):
        # The recipe reads accounts-hex.csv (id, note_hex) as a legacy system
        # exports it, and writes accounts.csv with the plain notes.
        recipe = sqlcases.example("sqlite", "accounts.sql")
        notes = ["Hello, World!", "café au lait, 2 €", "", "a note, with \"quotes\""]
        ciphers = sqlcases.des_ecb_hex([n.encode() for n in notes], b"K")
        with tempfile.TemporaryDirectory() as work:
            os.symlink(EXTENSION + ".so", os.path.join(work, "zorvane_sqlite.so"))
            with open(os.path.join(work, "accounts-hex.csv"), "w", encoding="utf-8", newline="") as f:
                f.write("id,note_hex\r\n")
                for i, cipher in enumerate(ciphers, 1):
                    f.write("%d,%s\r\n" % (i, cipher))
            subprocess.run([SHELL, "-batch", "accounts.db"], input=recipe, cwd=work, text=True, check=True,
                           capture_output=True)
            with open(os.path.join(work, "accounts.csv"), encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
        self.assertEqual(rows, [["id", "note"]] + [[str(i), n] for i, n in enumerate(notes, 1)])


if __name__ == "__main__":
    unittest.main()

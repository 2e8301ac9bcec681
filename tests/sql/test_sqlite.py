"""The SQLite extension on the real engine, through Python's sqlite3 module
and through the sqlite3 shell. ZORVANE_SQLITE_EXTENSION names the built
zorvane_sqlite.so; it is loaded by its name without the suffix, so SQLite
derives the entry point itself. ZORVANE_CORE_LIBRARY names the built
libzorvane.so.1, whose zorvane_hex_problem hex_cipher_problem must match."""

import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import unittest

import sqlcases

EXTENSION = os.path.splitext(os.environ["ZORVANE_SQLITE_EXTENSION"])[0]
SHELL = shutil.which("sqlite3")
FUNCTIONS = ["md5_print_string", "encry_str_hex", "try_encry_str_hex", "decry_str_hex", "try_decry_str_hex",
             "decry_str_hex_blob", "try_decry_str_hex_blob", "hex_cipher_problem"]

# What each case row is computed by, with BLOB arguments and with TEXT ones.
# TEXT cannot hold a plain text with a zero byte inside, which the try_ form
# gives as NULL.
CASE_QUERY = """
SELECT fn, expected, text_expected,
  CASE fn WHEN 'md5' THEN md5_print_string(a)
          WHEN 'encrypt' THEN encry_str_hex(a, b)
          ELSE decry_str_hex_blob(a, b) END AS by_blob,
  CASE fn WHEN 'md5' THEN md5_print_string(CAST(a AS TEXT))
          WHEN 'encrypt' THEN encry_str_hex(CAST(a AS TEXT), CAST(b AS TEXT))
          ELSE try_decry_str_hex(CAST(a AS TEXT), CAST(b AS TEXT)) END AS by_text
FROM cases ORDER BY rowid"""


def connect(database=":memory:", encoding=None):
    db = sqlite3.connect(database)
    db.text_factory = bytes  # TEXT results may hold any bytes
    if encoding:
        db.execute("PRAGMA encoding = '%s'" % encoding)
    db.enable_load_extension(True)
    db.load_extension(EXTENSION)
    db.enable_load_extension(False)
    return db


def case_rows():
    """(fn, a, b, expected, what TEXT gives) for every case."""
    return [(fn, a, b, expected, None if fn == "decrypt" and b"\0" in expected else expected)
            for fn, a, b, expected in sqlcases.cases()]


def case_table(db):
    db.execute("CREATE TABLE cases (fn TEXT, a BLOB, b BLOB, expected BLOB, text_expected BLOB)")
    db.executemany("INSERT INTO cases VALUES (?, ?, ?, ?, ?)", case_rows())


def sql_blob(value):
    return "NULL" if value is None else "X'%s'" % value.hex()


def error_of(db, sql, params=()):
    """The message that sql fails with."""
    try:
        db.execute(sql, params).fetchall()
    except sqlite3.Error as e:
        return str(e)
    raise AssertionError("%s did not fail" % sql)


class Vectors(unittest.TestCase):
    def test_cases_with_blob_and_text_arguments(self):
        db = connect()
        case_table(db)
        rows = db.execute(CASE_QUERY).fetchall()
        self.assertEqual(len(rows), len(sqlcases.cases()))
        for fn, expected, text_expected, by_blob, by_text in rows:
            self.assertEqual(by_blob, expected, fn)
            self.assertEqual(by_text, text_expected, fn)
        self.assertTrue(any(t is None for *_, t in rows))  # the zero-byte cases are in
        types = db.execute("""SELECT DISTINCT typeof(md5_print_string(a)), typeof(encry_str_hex(a, b)),
                              typeof(try_decry_str_hex(a, b)), typeof(decry_str_hex_blob(a, b))
                              FROM cases WHERE fn = 'decrypt' AND text_expected IS NOT NULL""").fetchall()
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
        script = [".load " + EXTENSION,
                  "CREATE TABLE cases (fn TEXT, a BLOB, b BLOB, expected BLOB, text_expected BLOB);", "BEGIN;"]
        for row in case_rows():
            script.append("INSERT INTO cases VALUES ('%s', %s);" % (row[0], ", ".join(map(sql_blob, row[1:]))))
        script += ["COMMIT;",
                   "SELECT count(*), sum(CAST(by_blob AS BLOB) IS NOT expected"
                   " OR CAST(by_text AS BLOB) IS NOT text_expected) FROM (%s);" % CASE_QUERY]
        run = subprocess.run([SHELL, "-batch", ":memory:"], input="\n".join(script), capture_output=True,
                             text=True, check=True)
        self.assertEqual(run.stdout.strip(), "%d|0" % len(sqlcases.cases()))


class Arguments(unittest.TestCase):
    def test_null_gives_null(self):
        db = connect()
        for name in FUNCTIONS:
            calls = ["%s(NULL)" % name] if name in ("md5_print_string", "hex_cipher_problem") else \
                ["%s(NULL, 'K')" % name, "%s('00', NULL)" % name, "%s('zz', NULL)" % name]
            for call in calls:
                self.assertEqual(db.execute("SELECT typeof(%s)" % call).fetchone(), (b"null",), call)

    def test_bytes_taken_whole(self):
        db = connect()
        cipher = db.execute("SELECT encry_str_hex(X'610062', 'K')").fetchone()[0]
        rows = [
            # a zero byte inside a text or a key is an ordinary byte
            ("SELECT decry_str_hex_blob(?, 'K')", (cipher,), (b"a\0b",)),
            ("SELECT encry_str_hex('a', X'4B00') = encry_str_hex('a', 'K')", (), (1,)),
            ("SELECT encry_str_hex('a', X'4B0002') = encry_str_hex('a', 'K')", (), (0,)),
            ("SELECT encry_str_hex('a', X'4B0001') = encry_str_hex('a', 'K')", (), (1,)),  # a parity bit
            ("SELECT md5_print_string(X'610062') = md5_print_string(CAST(X'610062' AS TEXT))", (), (1,)),
            ("SELECT md5_print_string(X'610062')", (), (hashlib.md5(b"a\0b").hexdigest().encode(),)),
            # empty in, empty out, of the right type; a number counts as its text
            ("SELECT encry_str_hex('', 'K'), typeof(encry_str_hex(X'', 'K'))", (), (b"", b"text")),
            ("SELECT decry_str_hex_blob('', 'K'), typeof(decry_str_hex_blob('', 'K'))", (), (b"", b"blob")),
            ("SELECT decry_str_hex(X'', ''), typeof(decry_str_hex('', ''))", (), (b"", b"text")),
            ("SELECT md5_print_string(123) = md5_print_string('123')", (), (1,)),
            # in a UTF-8 database, bytes no character set could read come back as they are
            ("SELECT decry_str_hex(encry_str_hex(X'FF80C3', 'K'), 'K')", (), (b"\xff\x80\xc3",)),
        ]
        for sql, params, expected in rows:
            self.assertEqual(db.execute(sql, params).fetchone(), expected, sql)

    def test_deterministic_and_innocuous(self):
        db = connect()
        flags = db.execute("SELECT name, flags FROM pragma_function_list WHERE name IN (%s)"
                           % ", ".join("'%s'" % f for f in FUNCTIONS)).fetchall()
        self.assertEqual(sorted({name.decode() for name, _ in flags}), sorted(FUNCTIONS))
        for name, value in flags:
            self.assertEqual(value & 0x200800, 0x200800, name)  # SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC
        # what the flags allow: an index on an expression, a view under an untrusted schema
        db.execute("CREATE TABLE t (c TEXT)")
        db.execute("CREATE INDEX t_plain ON t (decry_str_hex(c, 'K'))")
        db.execute("CREATE VIEW v AS SELECT md5_print_string(c) AS m, hex_cipher_problem(c) AS p FROM t")
        db.execute("PRAGMA trusted_schema = OFF")
        db.execute("INSERT INTO t VALUES ('69DF83D4B603224C879727B45A639F90')")
        self.assertEqual(db.execute("SELECT c FROM t WHERE decry_str_hex(c, 'K') = 'Hello, World!'").fetchone(),
                         (b"69DF83D4B603224C879727B45A639F90",))
        self.assertEqual(db.execute("SELECT m, p FROM v").fetchone(),
                         (hashlib.md5(b"69DF83D4B603224C879727B45A639F90").hexdigest().encode(), None))


class Errors(unittest.TestCase):
    def test_plain_raises_where_try_gives_null(self):
        db = connect()
        zero_inside = db.execute("SELECT encry_str_hex(X'610062', 'K')").fetchone()[0].decode()
        rows = [  # (function, hex or text, the plain form's message)
            ("decry_str_hex", "69DF83D4B603224X", "Error: not a Hex String"),
            ("decry_str_hex_blob", b"\x30\x30\xff\x30", "Error: not a Hex String"),
            ("decry_str_hex", zero_inside, "decrypted text holds a zero byte, which TEXT cannot hold whole: "
                                           "decry_str_hex_blob gives the plain bytes"),
            ("encry_str_hex", b"a\0", "Error: the last char is NULL char."),
        ]
        for function, argument, message in rows:
            self.assertEqual(error_of(db, "SELECT %s(?, 'K')" % function, (argument,)), message, function)
            self.assertEqual(db.execute("SELECT typeof(try_%s(?, 'K'))" % function, (argument,)).fetchone(),
                             (b"null",), function)
        # what the plain forms accept, the try_ forms give alike
        same = db.execute("""SELECT try_encry_str_hex('Hello, World!', 'K') IS encry_str_hex('Hello, World!', 'K'),
                                    try_decry_str_hex('69df83d4b603224c879727b45a639f90', 'K') = 'Hello, World!',
                                    try_decry_str_hex_blob('69DF83D4B603224C', 'K') = decry_str_hex_blob('69DF83D4B603224C', 'K'),
                                    try_decry_str_hex('69DF83D4B603224', 'K') = ''""").fetchone()
        self.assertEqual(same, (1, 1, 1, 1))

    def test_text_a_utf16_database_cannot_store(self):
        not_utf8 = bytes.fromhex("FFFE20")
        for encoding in ("UTF-16le", "UTF-16be", "UTF-8"):
            db = connect(encoding=encoding)
            self.assertEqual(db.execute("PRAGMA encoding").fetchone()[0].decode(), encoding)
            cipher = db.execute("SELECT encry_str_hex(?, 'K')", (not_utf8,)).fetchone()[0]
            if encoding == "UTF-8":
                self.assertEqual(db.execute("SELECT decry_str_hex(?, 'K')", (cipher,)).fetchone(), (not_utf8,))
            else:
                self.assertEqual(error_of(db, "SELECT decry_str_hex(?, 'K')", (cipher,)),
                                 "decrypted text is not UTF-8, which a UTF-16 database cannot store: "
                                 "decry_str_hex_blob gives the plain bytes")
                self.assertEqual(db.execute("SELECT typeof(try_decry_str_hex(?, 'K'))", (cipher,)).fetchone(),
                                 (b"null",))
            # what every database stores: UTF-8 text, and the bytes as a BLOB
            db.execute("CREATE TABLE t (note TEXT, raw BLOB)")
            db.execute("INSERT INTO t SELECT decry_str_hex(encry_str_hex('café €', 'K'), 'K'),"
                       " decry_str_hex_blob(?, 'K')", (cipher,))
            self.assertEqual(db.execute("SELECT note, length(note), raw FROM t").fetchone(),
                             ("café €".encode(), 6, not_utf8))

    def test_result_over_the_length_limit(self):
        # limit: 64 bytes; the results are 64 (fits) or more (too big) bytes
        # long. A decryption gives fewer bytes than its input, which SQLite
        # has already held to the limit.
        db = connect()
        db.execute("CREATE TABLE t (text TEXT)")
        db.execute("INSERT INTO t VALUES (?)", ("x" * 40,))
        db.setlimit(sqlite3.SQLITE_LIMIT_LENGTH, 64)
        for form in ("", "try_"):
            self.assertEqual(db.execute("SELECT length(%sencry_str_hex(substr(text, 1, 32), 'K')) FROM t" % form)
                             .fetchone(), (64,))
            self.assertEqual(error_of(db, "SELECT %sencry_str_hex(substr(text, 1, 33), 'K') FROM t" % form),
                             "string or blob too big", form)
        db.setlimit(sqlite3.SQLITE_LIMIT_LENGTH, 31)
        self.assertEqual(error_of(db, "SELECT md5_print_string('a')"), "string or blob too big")

    def test_length_limit_checked_before_any_work(self):
        # A 600 MB text would give 1.2 GB of hex, over the default limit of
        # 1e9 bytes. Under a memory ceiling that holds the text but not the hex,
        # the call must fail as too big, not run out of memory computing it.
        script = textwrap.dedent("""
            import resource, sqlite3, sys
            resource.setrlimit(resource.RLIMIT_AS, (1600 << 20, resource.RLIM_INFINITY))
            db = sqlite3.connect(":memory:")
            db.enable_load_extension(True)
            db.load_extension(sys.argv[1])
            for call in ("encry_str_hex", "try_encry_str_hex"):
                try:
                    db.execute("SELECT length(%s(zeroblob(600000000) || 'a', 'K'))" % call).fetchall()
                except sqlite3.Error as e:
                    print(e)
            """)
        if "LD_PRELOAD" in os.environ:
            self.skipTest("a sanitizer runtime reserves more address space than the ceiling")
        run = subprocess.run([sys.executable, "-c", script, EXTENSION], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "string or blob too big\n" * 2, ""))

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


class HexCipherProblem(unittest.TestCase):
    def test_lines_are_the_cores(self):
        db = connect()
        for hex_text in sqlcases.BAD_HEX + sqlcases.GOOD_HEX:
            expected = sqlcases.hex_problem(hex_text)
            expected = None if expected is None else expected.encode()
            for as_type in ("BLOB", "TEXT"):
                got = db.execute("SELECT hex_cipher_problem(CAST(? AS %s))" % as_type, (hex_text,)).fetchone()[0]
                self.assertEqual(got, expected, (hex_text, as_type))
        # the three kinds of line, as users read them
        lines = db.execute("SELECT hex_cipher_problem('69DFz3D4'), hex_cipher_problem('69DF83D4B603224C879727B45A639F9'),"
                           " hex_cipher_problem('69DF83D4B603224C69DF83D4')").fetchone()
        self.assertEqual(lines, (b"byte 5 is 'z', not a hex digit", b"31 hex digits: the last one is unpaired",
                                 b"8 hex digits after the last whole block"))

    def test_migration_sets_the_bad_rows_apart(self):
        # Check, migrate in one UPDATE, list the leftovers: the check finds every
        # bad row, the rows with bad digits stay NULL, and no good row is lost.
        db = connect()
        texts = ["note %d" % i for i in range(200)]
        good = sqlcases.des_ecb_hex([t.encode() for t in texts], b"K")
        bad = {3: "69DF83D4z603224C", 50: good[50][:-1], 51: good[51] + "ABCD", 120: "0x" + good[120], 199: "zz"}
        rows = [(i, bad.get(i, good[i])) for i in range(200)]
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, note_hex TEXT, note TEXT)")
        db.executemany("INSERT INTO t (id, note_hex) VALUES (?, ?)", rows)
        checked = db.execute("SELECT id, hex_cipher_problem(note_hex) FROM t"
                             " WHERE hex_cipher_problem(note_hex) IS NOT NULL ORDER BY id").fetchall()
        self.assertEqual(checked, [(i, sqlcases.hex_problem(bad[i].encode()).encode()) for i in sorted(bad)])
        db.execute("UPDATE t SET note = try_decry_str_hex(note_hex, 'K')")
        left = db.execute("SELECT id FROM t WHERE note IS NULL ORDER BY id").fetchall()
        self.assertEqual(left, [(3,), (120,), (199,)])  # bad digits; the others decrypt what is whole
        notes = dict(db.execute("SELECT id, note FROM t WHERE note IS NOT NULL"))
        for i, text in enumerate(texts):
            if i not in bad:
                self.assertEqual(notes[i], text.encode())


class Examples(unittest.TestCase):
    # The examples load the extension by its name, as an installed one is
    # found; here the loader finds the built one through LD_LIBRARY_PATH.
    ENV = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(EXTENSION))

    def test_readme_csv_recipe(self):
        rows, expected = sqlcases.sqlite_csv_recipe(SHELL, self.ENV)
        self.assertEqual(rows, expected)

    def test_example_files(self):
        examples = sqlcases.example_files("sqlite")
        self.assertTrue(examples)
        for path, run, expected in sqlcases.run_sqlite_examples(SHELL, self.ENV):
            self.assertEqual(run, (0, "", expected), path)


if __name__ == "__main__":
    unittest.main()

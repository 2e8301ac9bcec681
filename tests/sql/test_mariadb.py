"""The MariaDB functions on a real server: the server of the fixture
(mariadbserver.py), whose plugin directory is the build's and where
install.sql has created the functions. Each test works in databases of its
own, through the mariadb client. ZORVANE_CORE_LIBRARY names the built
libzorvane.so.1, whose zorvane_hex_problem hex_cipher_problem must match."""

import concurrent.futures
import hashlib
import os
import re
import subprocess
import unittest

import mariadbserver
import sqlcases
from mariadbserver import binary, database, failure, query

FUNCTIONS = ["md5_print_string", "encry_str_hex", "try_encry_str_hex", "decry_str_hex", "try_decry_str_hex",
             "hex_cipher_problem"]
WRONG_ARGUMENTS = (1210, "HY000")


def rows_of(out):
    """Rows of text fields, NULL as None."""
    return [[None if f == b"NULL" else f.decode("utf-8", "surrogateescape") for f in row] for row in out]


class Vectors(unittest.TestCase):
    def test_shared_cases(self):
        # Every case with its bytes in VARBINARY columns, so the key changes
        # from row to row; results compared as hex, byte for byte.
        db = database("vectors")
        cases = sqlcases.cases()
        values = ",\n".join("(%d, '%s', %s, %s)" % (i, fn, binary(a), binary(b))
                            for i, (fn, a, b, _) in enumerate(cases))
        out = query("CREATE TABLE cases (id INT, fn VARCHAR(8), a LONGBLOB, b LONGBLOB);"
                    "INSERT INTO cases VALUES %s;"
                    "SELECT id, HEX(CASE fn WHEN 'md5' THEN md5_print_string(a) WHEN 'encrypt' THEN encry_str_hex(a, b)"
                    " ELSE decry_str_hex(a, b) END),"
                    " HEX(CASE fn WHEN 'encrypt' THEN try_encry_str_hex(a, b)"
                    " WHEN 'decrypt' THEN try_decry_str_hex(a, b) END) FROM cases ORDER BY id;" % values, db)
        self.assertEqual(len(out), len(cases))
        self.assertGreater(len(cases), 100)
        for (_, got, got_try), (fn, a, b, expected) in zip(rows_of(out), cases):
            self.assertEqual(bytes.fromhex(got), expected, (fn, a, b))
            if fn != "md5":
                self.assertEqual(bytes.fromhex(got_try), expected, (fn, a, b))

    def test_arguments_count_as_their_stored_bytes(self):
        # A text counts in its column's character set, a number as its text;
        # the result is binary, so the plain bytes come back as they are,
        # zero bytes and bytes that are no UTF-8 included.
        db = database("stored_bytes")
        out = query("CREATE TABLE t (u VARCHAR(8) CHARACTER SET utf8mb4, l VARCHAR(8) CHARACTER SET latin1);"
                    "INSERT INTO t VALUES ('é', 'é');"
                    "SELECT encry_str_hex(u, u) = encry_str_hex(X'c3a9', X'c3a9'),"
                    " encry_str_hex(l, l) = encry_str_hex(X'e9', X'e9'),"
                    " md5_print_string(l) = md5_print_string(X'e9'), encry_str_hex(12, 3) = encry_str_hex('12', '3'),"
                    " encry_str_hex(1.5, 1.5) = encry_str_hex('1.5', '1.5'),"
                    " HEX(decry_str_hex(encry_str_hex(X'610062e9', 'K'), 'K')),"
                    " CHARSET(decry_str_hex(u, 'K')), CHARSET(encry_str_hex(u, 'K')) FROM t;", db)
        self.assertEqual(rows_of(out), [["1", "1", "1", "1", "1", "610062E9", "binary", "binary"]])

    def test_long_values_and_a_buffer_kept_between_rows(self):
        # One statement over rows that grow and shrink (the result buffer a
        # call keeps from row to row), with a constant key and with each
        # row's: the oracle's cipher text, and the plain bytes back.
        db = database("long_values")
        plains = [os.urandom(n).replace(b"\0", b"\1") for n in (300, 0, 1 << 20, 5, 70000, 17)]
        ciphers = sqlcases.des_ecb_hex(plains, b"K")
        values = ",".join("(%d, %s, 'K')" % (i, binary(p)) for i, p in enumerate(plains))
        out = query("CREATE TABLE t (id INT, p LONGBLOB, k VARCHAR(8)); INSERT INTO t VALUES %s;"
                    "SELECT MD5(encry_str_hex(p, 'K')), MD5(encry_str_hex(p, k)),"
                    " MD5(decry_str_hex(encry_str_hex(p, k), 'K')),"
                    " MD5(try_decry_str_hex(LOWER(encry_str_hex(p, 'K')), k)) FROM t ORDER BY id;" % values, db)
        expected = [[hashlib.md5(c.encode()).hexdigest()] * 2 + [hashlib.md5(p).hexdigest()] * 2
                    for p, c in zip(plains, ciphers)]
        self.assertEqual(rows_of(out), expected)

    def test_null_gives_null(self):
        calls = ["md5_print_string(NULL)", "hex_cipher_problem(NULL)", "encry_str_hex('a', NULL)",
                 "try_encry_str_hex(NULL, 'K')", "decry_str_hex('zz', NULL)", "try_decry_str_hex(NULL, 'K')"]
        out = query("SELECT %s;" % ", ".join("%s IS NULL" % c for c in calls))
        self.assertEqual(rows_of(out), [["1"] * len(calls)])

    def test_keys_that_change_between_executions(self):
        # A key that is constant within one execution (a literal, a
        # parameter, a procedure's argument) has its round keys built for that
        # execution only.
        hello_k, hello_l = sqlcases.des_ecb_hex([b"Hello, World!"], b"K")[0], \
            sqlcases.des_ecb_hex([b"Hello, World!"], b"L")[0]
        db = database("executions")
        out = query("PREPARE s FROM 'SELECT encry_str_hex(?, ?)';"
                    "SET @t = 'Hello, World!', @k = 'K'; EXECUTE s USING @t, @k;"
                    "SET @k = 'L'; EXECUTE s USING @t, @k;"
                    "CREATE PROCEDURE p(k VARCHAR(8)) SELECT encry_str_hex('Hello, World!', k);"
                    "CALL p('K'); CALL p('L'); SELECT encry_str_hex(@t, @k);", db)
        self.assertEqual(rows_of(out), [[hello_k], [hello_l], [hello_k], [hello_l], [hello_l]])


class Errors(unittest.TestCase):
    def test_error_and_its_note(self):
        rows = [  # statement, error, the note before it
            ("SELECT decry_str_hex('69DF83D4B603224X', 'K')", "Error: not a Hex String",
             "byte 16 is 'X', not a hex digit"),
            ("SELECT decry_str_hex(X'3067', X'4b')", "Error: not a Hex String", "byte 2 is 'g', not a hex digit"),
            ("SELECT decry_str_hex('69DF83D4B603224C 879727B45A639F90', 'K')", "Error: not a Hex String",
             "byte 17 is ' ', not a hex digit"),
            ("SELECT decry_str_hex('69DF83D4B603224Cé', 'K')", "Error: not a Hex String",
             "byte 17 is \\xC3, not a hex digit"),
            ("SELECT encry_str_hex(X'6100', 'K')", "Error: the last char is NULL char.", None),
        ]
        for statement, message, note in rows:
            error, conditions = failure(statement)
            self.assertEqual(error, WRONG_ARGUMENTS + (message,), statement)
            expected = ([("Note", "1210", note)] if note else []) + [("Error", "1210", message)]
            self.assertEqual(conditions, expected, statement)
        out = query("SELECT try_decry_str_hex('69DF83D4B603224X', 'K') IS NULL,"
                    " try_encry_str_hex(X'6100', 'K') IS NULL, HEX(try_encry_str_hex(X'610062', 'K'));")
        self.assertEqual(rows_of(out), [["1", "1", sqlcases.des_ecb_hex([b"a\0b"], b"K")[0].encode().hex().upper()]])

    def test_wrong_argument_count_refuses_the_statement(self):
        for call, usage in (("md5_print_string('a', 'b')", "one argument: the text"),
                            ("encry_str_hex('a')", "two arguments: the text and the key"),
                            ("try_decry_str_hex('a', 'b', 'c')", "two arguments: the hex cipher text and the key"),
                            ("hex_cipher_problem()", "one argument: the hex cipher text")):
            name = call.split("(")[0]
            error, _ = failure("SELECT %s" % call)
            self.assertEqual(error, (1123, "HY000", "Can't initialize function '%s'; %s takes %s"
                                     % (name, name, usage)), call)

    def test_failed_row_changes_nothing(self):
        # The error ends the statement: no row of it is written, and a later
        # statement (the same function, a new call) works again.
        db = database("failed_row")
        query("CREATE TABLE t (id INT, c VARCHAR(64)) ENGINE=InnoDB; INSERT INTO t VALUES"
              " (1, '69DF83D4B603224C879727B45A639F90'), (2, 'not hex'), (3, '69DF83D4B603224C');", db)
        before = query("SELECT * FROM t ORDER BY id;", db)
        error, conditions = failure("UPDATE t SET c = decry_str_hex(c, 'K')", db)
        self.assertEqual(error[2], "Error: not a Hex String")
        self.assertEqual(conditions[0][2], "byte 1 is 'n', not a hex digit")
        self.assertEqual(query("SELECT * FROM t ORDER BY id;", db), before)
        self.assertEqual(rows_of(query("SELECT id, decry_str_hex(c, 'K') FROM t WHERE id <> 2 ORDER BY id;", db)),
                         [["1", "Hello, World!"], ["3", "Hello, W"]])


class HexCipherProblem(unittest.TestCase):
    def test_lines_are_the_cores(self):
        cases = sqlcases.BAD_HEX + sqlcases.GOOD_HEX
        out = query("\n".join("SELECT HEX(hex_cipher_problem(%s));" % binary(h) for h in cases))
        for hex_text, (line,) in zip(cases, out):
            got = None if line == b"NULL" else bytes.fromhex(line.decode()).decode("ascii")
            self.assertEqual(got, sqlcases.hex_problem(hex_text), hex_text)

    def test_migration_with_bad_rows(self):
        # 20,000 rows, 1 % bad: the check lists exactly the bad rows, one
        # UPDATE migrates the rest (a refused row stays NULL, a damaged one
        # gives what its whole blocks hold), and no good row is lost.
        rows = 20_000
        texts = ["note %d, é" % i for i in range(rows)]
        good = sqlcases.des_ecb_hex([t.encode() for t in texts], b"K")
        kinds = ("digit", "odd", "partial", "long", "prefix")
        bad = {}
        for n, i in enumerate(range(7, rows, 100)):
            kind = kinds[n % len(kinds)]
            bad[i] = {"digit": good[i][:5] + "z" + good[i][6:], "odd": good[i][:-1], "partial": good[i][:-4],
                      "long": good[i] + "ABCD", "prefix": "0x" + good[i]}[kind]
        self.assertEqual(len(bad), rows // 100)
        db = database("migration")
        values = ",".join("(%d,'%s')" % (i, bad.get(i, good[i])) for i in range(rows))
        out = query("CREATE TABLE t (id INT PRIMARY KEY, note_hex VARCHAR(100), note VARCHAR(100))"
                    " CHARACTER SET utf8mb4;"
                    "INSERT INTO t (id, note_hex) VALUES %s;"
                    "SELECT id, hex_cipher_problem(note_hex) FROM t WHERE hex_cipher_problem(note_hex) IS NOT NULL"
                    " ORDER BY id;"
                    "UPDATE t SET note = try_decry_str_hex(note_hex, 'K');"
                    "SELECT id, note FROM t ORDER BY id;" % values, db)
        out = rows_of(out)
        self.assertEqual(out[:len(bad)], [[str(i), sqlcases.hex_problem(bad[i].encode())] for i in sorted(bad)])
        expected = []
        for i, text in enumerate(texts):
            if i not in bad:
                expected.append([str(i), text])
            elif bad[i].startswith("0x") or "z" in bad[i]:
                expected.append([str(i), None])
            else:  # what its whole blocks hold
                whole_blocks = len(bad[i]) // 16
                expected.append([str(i), text.encode()[:8 * whole_blocks].decode()])
        self.assertEqual(out[len(bad):], expected)


class Columns(unittest.TestCase):
    def test_virtual_column_and_what_is_refused(self):
        db = database("columns")
        hello = "69DF83D4B603224C879727B45A639F90"
        query("CREATE TABLE v (id INT, h VARCHAR(64),"
              " p VARBINARY(64) AS (decry_str_hex(h, 'K')) VIRTUAL,"
              " n VARCHAR(64) CHARACTER SET utf8mb4 AS (CONVERT(decry_str_hex(h, 'K') USING utf8mb4)) VIRTUAL);"
              "INSERT INTO v (id, h) VALUES (1, '%s'), (2, 'zz'), (3, '%s');" % (hello, hello.lower()), db)
        # A refused row reads as NULL with a warning (the server's rule for
        # virtual columns), and every row after it still reads right, in this
        # statement and the next.
        for _ in range(2):
            self.assertEqual(rows_of(query("SELECT id, p, n FROM v ORDER BY id;", db)),
                             [["1", "Hello, World!", "Hello, World!"], ["2", None, None],
                              ["3", "Hello, World!", "Hello, World!"]])
        done = mariadbserver.run("SELECT p FROM v WHERE id = 2; SHOW WARNINGS;", db)
        self.assertEqual(done.stdout.decode().splitlines(),
                         ["NULL", "Note\t1210\tbyte 1 is 'z', not a hex digit",
                          "Warning\t1210\tError: not a Hex String"])
        for definition in ("p VARBINARY(64) AS (decry_str_hex(h, 'K')) STORED",
                           "p VARBINARY(64) AS (decry_str_hex(h, 'K')) VIRTUAL, INDEX (p)"):
            error, _ = failure("CREATE TABLE s (h VARCHAR(64), %s)" % definition, db)
            self.assertEqual(error, (1901, "HY000", "Function or expression 'decry_str_hex()' cannot be used in"
                                                    " the GENERATED ALWAYS AS clause of `p`"), definition)

    def test_result_types_hold_every_result(self):
        # The server sizes a result column from the bound each function gives
        # (over 512 bytes, a blob): a table made from the results holds them
        # whole.
        db = database("result_types")
        out = query("CREATE TABLE t (h VARCHAR(40) CHARACTER SET utf8mb4);"
                    "INSERT INTO t VALUES (REPEAT('€', 40));"
                    "CREATE TABLE r AS SELECT encry_str_hex(h, 'K') AS e, md5_print_string(h) AS m,"
                    " hex_cipher_problem(h) AS q, decry_str_hex(HEX(h), 'K') AS d FROM t;"
                    "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS"
                    " WHERE TABLE_SCHEMA = 'result_types' AND TABLE_NAME = 'r' ORDER BY ORDINAL_POSITION;"
                    "SELECT LENGTH(e), LENGTH(d), q FROM r;", db)
        self.assertEqual(rows_of(out), [["e", "varbinary(320)"], ["m", "varbinary(32)"], ["q", "varbinary(79)"],
                                        ["d", "blob"], ["240", "120", "byte 1 is \\xE2, not a hex digit"]])


class Threads(unittest.TestCase):
    def test_sessions_at_once(self):
        # Eight sessions at once, each over the same rows with a constant key
        # of its own and with the key of each row: every result is the
        # oracle's.
        db = database("threads")
        texts = sqlcases.random_texts(5000, 29, "abcXYZ019 ,.")
        keys = ["k%d" % (i % 5) for i in range(len(texts))]
        by_key = {k: sqlcases.des_ecb_hex([t.encode() for t in texts], k.encode()) for k in set(keys)}
        values = ",".join("(%d,'%s','%s','%s')" % (i, t, k, by_key[k][i]) for i, (t, k) in enumerate(zip(texts, keys)))
        query("CREATE TABLE t (id INT, p VARCHAR(64), k VARCHAR(8), c VARCHAR(128)); INSERT INTO t VALUES %s;"
              % values, db)
        expected = {}
        for s in range(8):
            key = "s%d" % s
            digest = hashlib.md5("".join(sqlcases.des_ecb_hex([t.encode() for t in texts], key.encode()))
                                 .encode()).hexdigest()
            expected[s] = [[str(len(texts)), str(len(texts)), digest]]

        def session(s):
            key = "s%d" % s
            script = ("SET SESSION group_concat_max_len = 16777216;"
                      "SELECT SUM(encry_str_hex(p, k) = c), SUM(decry_str_hex(LOWER(c), k) = p),"
                      " MD5(GROUP_CONCAT(encry_str_hex(p, '%s') ORDER BY id SEPARATOR '')) FROM t;" % key)
            return [rows_of(query(script, db)) for _ in range(3)]

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(session, range(8)))
        for s, runs in enumerate(results):
            for run in runs:
                self.assertEqual(run, expected[s], s)


class Installation(unittest.TestCase):
    def test_script_creates_every_function(self):
        # install.sql (run by the fixture) made every function of the library;
        # uninstall.sql drops them all and install.sql makes them again.
        listed = "SELECT name, ret, dl, type FROM mysql.func ORDER BY name;"
        expected = [[name, "0", "zorvane_mariadb.so", "function"] for name in sorted(FUNCTIONS)]
        self.assertEqual(rows_of(query(listed)), expected)
        nm = subprocess.run(["nm", "-D", "--defined-only", os.environ["ZORVANE_MARIADB_LIBRARY"]],
                            capture_output=True, text=True, check=True).stdout
        exported = sorted(line.split()[-1] for line in nm.splitlines())
        self.assertEqual(exported, sorted(n + suffix for n in FUNCTIONS for suffix in ("", "_init", "_deinit")))
        scripts = os.path.join(sqlcases.ROOT, "sql", "mariadb")
        with open(os.path.join(scripts, "uninstall.sql")) as f:
            query(f.read())
        self.assertEqual(query(listed), [])
        with open(os.path.join(scripts, "install.sql")) as f:
            query(f.read())
        self.assertEqual(rows_of(query(listed)), expected)


def check_examples(test):
    """Runs each MariaDB example file in a database of its own, as the mariadb
    client prints by default in batch mode, against its expected output."""
    examples = sqlcases.example_files("mariadb")
    test.assertTrue(examples)
    for i, (path, script, expected) in enumerate(examples):
        db = database("example_%d" % i)
        done = mariadbserver.run(script, db, raw=False)
        test.assertEqual((done.returncode, done.stderr.decode()), (0, ""), path)
        test.assertEqual(done.stdout.decode(), expected, path)


class Examples(unittest.TestCase):
    def test_example_files(self):
        check_examples(self)


if __name__ == "__main__":
    unittest.main()

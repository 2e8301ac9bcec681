"""The PostgreSQL extension on a real server: run inside pg_virtualenv (which
sets PGHOST, PGPORT, PGUSER and PGPASSWORD for a temporary cluster), with the
extension installed where pg_config says. Each test works in databases of its
own, through psql."""

import os
import subprocess
import unittest

import sqlcases

os.environ["PGCLIENTENCODING"] = "UTF8"
_made = set()


def database(name, encoding="UTF8"):
    """A fresh database `name` with the extension created, made once per run."""
    if name not in _made:
        psql("postgres", "CREATE DATABASE %s ENCODING '%s' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;"
             % (name, encoding))
        psql(name, "CREATE EXTENSION zorvane;")
        _made.add(name)
    return name


def run_psql(db, script):
    return subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", db], input=script,
                          capture_output=True, text=True)


def psql(db, script):
    """Runs script in db and gives its output, unaligned, one row a line."""
    run = run_psql(db, script)
    if run.returncode != 0:
        raise AssertionError("psql failed: %s" % run.stderr)
    return run.stdout


def psql_error(db, statement):
    """The error line that statement fails with, as 'SQLSTATE: message', and its hint."""
    run = run_psql(db, "\\set VERBOSITY verbose\n" + statement)
    assert run.returncode != 0, "%s did not fail" % statement
    lines = run.stderr.splitlines()
    error = next(line.split("ERROR:  ", 1)[1] for line in lines if "ERROR:  " in line)
    hint = next((line.split("HINT:  ", 1)[1] for line in lines if line.startswith("HINT:  ")), "")
    return error, hint


def bytea(value):
    return "NULL" if value is None else "'\\x%s'::bytea" % value.hex()


def representable(value, encoding):
    """Whether a text of database encoding `encoding` can hold these bytes."""
    if value is None or b"\0" in value:
        return False
    if encoding == "UTF8":
        try:
            value.decode("utf-8")
        except UnicodeDecodeError:
            return False
    return True  # LATIN1 holds every other byte


class Vectors(unittest.TestCase):
    def check_cases(self, db, encoding):
        """Every case through the bytea overloads, and through the text ones
        where text of this encoding can hold its values; gives the count of
        the latter."""
        rows, text_count = [], 0
        for i, (fn, a, b, expected) in enumerate(sqlcases.cases()):
            text_ok = all(v is None or representable(v, encoding) for v in (a, b, expected))
            text_count += text_ok
            rows.append("(%d, '%s', %s, %s, %s, %s)" % (i, fn, bytea(a), bytea(b), bytea(expected),
                                                         "true" if text_ok else "false"))
        script = ["CREATE TABLE cases (id int, fn text, a bytea, b bytea, expected bytea, text_ok bool);",
                  "INSERT INTO cases VALUES %s;" % ",\n".join(rows),
                  # the text arguments: the same bytes, read in the database encoding
                  "CREATE TABLE text_cases AS SELECT id, convert_from(a, getdatabaseencoding()) AS a,"
                  " convert_from(b, getdatabaseencoding()) AS b FROM cases WHERE text_ok;",
                  """SELECT c.id,
                       CASE c.fn WHEN 'md5' THEN convert_to(md5_print_string(c.a), 'UTF8')
                                 WHEN 'encrypt' THEN convert_to(encry_str_hex(c.a, c.b), 'UTF8')
                                 ELSE decry_str_hex_bytea(convert_from(c.a, 'UTF8'), c.b) END = c.expected,
                       CASE c.fn WHEN 'md5' THEN convert_to(md5_print_string(t.a), 'UTF8')
                                 WHEN 'encrypt' THEN convert_to(encry_str_hex(t.a, t.b), 'UTF8')
                                 ELSE convert_to(decry_str_hex(t.a, t.b), getdatabaseencoding()) END = c.expected
                     FROM cases c LEFT JOIN text_cases t USING (id) ORDER BY c.id;"""]
        out = psql(db, "\n".join(script)).splitlines()
        cases = sqlcases.cases()
        self.assertEqual(len(out), len(cases))
        by_text = 0
        for line, case in zip(out, cases):
            _, with_bytea, with_text = line.split("|")
            self.assertEqual(with_bytea, "t", (encoding, case))
            self.assertIn(with_text, ("t", ""), (encoding, case))
            by_text += with_text == "t"
        self.assertEqual(by_text, text_count)
        return by_text

    def test_utf8_and_latin1_databases(self):
        utf8 = self.check_cases(database("vectors_utf8"), "UTF8")
        latin1 = self.check_cases(database("vectors_latin1", "LATIN1"), "LATIN1")
        self.assertGreater(utf8, 100)
        self.assertGreater(latin1, utf8)  # the bytes 80..FF, which UTF8 text cannot hold alone

    def test_text_is_its_stored_bytes(self):
        utf8, latin1 = database("bytes_utf8"), database("bytes_latin1", "LATIN1")
        self.assertEqual(psql(utf8, "SELECT encry_str_hex('é', 'K') = encry_str_hex('\\xc3a9'::bytea, 'K'),"
                                    " md5_print_string('é') = md5_print_string('\\xc3a9'::bytea);"), "t|t\n")
        self.assertEqual(psql(latin1, "SELECT encry_str_hex('é', 'é') = encry_str_hex('\\xe9'::bytea, '\\xe9'),"
                                      " md5_print_string('é') = md5_print_string('\\xe9'::bytea),"
                                      " decry_str_hex(encry_str_hex('\\x636166e9'::bytea, 'K'), 'K');"),
                         "t|t|café\n")

    def test_null_gives_null(self):
        calls = ["md5_print_string(NULL::text)", "md5_print_string(NULL::bytea)",
                 "encry_str_hex(NULL::text, 'K')", "encry_str_hex('a'::text, NULL)",
                 "encry_str_hex(NULL::bytea, '\\x4b'::bytea)", "encry_str_hex('\\x61'::bytea, NULL::bytea)",
                 "decry_str_hex(NULL, 'K')", "decry_str_hex('zz', NULL)",
                 "decry_str_hex_bytea(NULL, '\\x4b'::bytea)", "decry_str_hex_bytea('zz', NULL)"]
        self.assertEqual(psql(database("nulls"), "SELECT %s;" % ", ".join("%s IS NULL" % c for c in calls)),
                         "|".join(["t"] * len(calls)) + "\n")


class Errors(unittest.TestCase):
    def test_sqlstate_and_message(self):
        db = database("errors")
        hint = "decry_str_hex_bytea gives the plain bytes"
        rows = [
            ("SELECT decry_str_hex('69DF83D4B603224X', 'K');", "22P02: Error: not a Hex String", ""),
            ("SELECT decry_str_hex_bytea('0g', '\\x4b'::bytea);", "22P02: Error: not a Hex String", ""),
            ("SELECT encry_str_hex('\\x6100'::bytea, 'K');", "22023: Error: the last char is NULL char.", ""),
            ("SELECT decry_str_hex(encry_str_hex('\\x610062'::bytea, 'K'), 'K');",
             "22021: decrypted text holds a zero byte, which text cannot hold", hint),
            ("SELECT decry_str_hex(encry_str_hex('\\x636166e9'::bytea, 'K'), 'K');",
             "22021: decrypted text is not valid in the database encoding UTF8", hint),
        ]
        for statement, error, hint_start in rows:
            got_error, got_hint = psql_error(db, statement)
            self.assertEqual(got_error, error, statement)
            self.assertTrue(got_hint.startswith(hint_start), (statement, got_hint))

    def test_failed_row_changes_nothing(self):
        db = database("failed_row")
        psql(db, "CREATE TABLE t (id int, c text); INSERT INTO t VALUES"
                 " (1, '69DF83D4B603224C879727B45A639F90'), (2, 'not hex'), (3, '6AC583C5B63A820C');")
        before = psql(db, "SELECT * FROM t ORDER BY id;")
        psql_error(db, "UPDATE t SET c = decry_str_hex(c, 'K');")
        self.assertEqual(psql(db, "SELECT * FROM t ORDER BY id;"), before)


class Plans(unittest.TestCase):
    QUERY = ("SELECT count(*), sum(hashtext(encry_str_hex(p, k))::numeric), sum(hashtext(md5_print_string(p))::numeric),"
             " count(*) FILTER (WHERE decry_str_hex(encry_str_hex(p, k), k) <> p),"
             " count(*) FILTER (WHERE decry_str_hex_bytea(encry_str_hex(convert_to(p, 'UTF8'), convert_to(k, 'UTF8')),"
             " convert_to(k, 'UTF8')) <> convert_to(p, 'UTF8'))"
             " FROM par")

    def test_parallel_plan_equals_serial(self):
        db = database("plans")
        psql(db, "CREATE TABLE par AS SELECT i, md5(i::text) || repeat('é', i % 5) AS p,"
                 " 'key' || (i % 3) AS k FROM generate_series(1, 200000) i; ANALYZE par;")
        parallel = ("SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;"
                    " SET max_parallel_workers_per_gather = 4;\n")
        serial = "SET max_parallel_workers_per_gather = 0;\n"
        plan = psql(db, parallel + "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) " + self.QUERY + ";")
        self.assertIn("Gather", plan)
        launched = [int(line.split(":")[1]) for line in plan.splitlines() if "Workers Launched" in line]
        self.assertTrue(launched and launched[0] > 0, plan)
        self.assertNotIn("Gather", psql(db, serial + "EXPLAIN " + self.QUERY + ";"))
        in_parallel = psql(db, parallel + self.QUERY + ";")
        self.assertEqual(in_parallel, psql(db, serial + self.QUERY + ";"))
        self.assertTrue(in_parallel.startswith("200000|") and in_parallel.endswith("|0|0\n"), in_parallel)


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


class Lifecycle(unittest.TestCase):
    def test_drop_extension(self):
        db = database("lifecycle")
        self.assertEqual(psql(db, "SELECT count(*) FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid"
                                  " JOIN pg_extension e ON e.oid = d.refobjid WHERE e.extname = 'zorvane'"
                                  " AND p.provolatile = 'i' AND p.proisstrict AND p.proparallel = 's';"), "6\n")
        psql(db, "DROP EXTENSION zorvane;")
        error, _ = psql_error(db, "SELECT md5_print_string('a');")
        self.assertTrue(error.startswith("42883: function md5_print_string(unknown) does not exist"), error)
        self.assertEqual(psql(db, "CREATE EXTENSION zorvane; SELECT md5_print_string('a');"),
                         "0cc175b9c0f1b6a831c399e269772661\n")


class Readme(unittest.TestCase):
    def test_examples(self):
        psql("postgres", "CREATE DATABASE readme;")
        # In this order: the first creates the extension.
        for name in ("functions", "migrate", "code_page"):
            with self.subTest(name):
                self.assertEqual(psql("readme", sqlcases.example("postgresql", name + ".sql")),
                                 sqlcases.example("postgresql", name + ".expected"))


if __name__ == "__main__":
    unittest.main()

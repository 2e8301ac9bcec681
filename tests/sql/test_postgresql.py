"""The PostgreSQL extension on a real server: the cluster `main` of the
fixture (pgserver.py), with the built extension. Each test works in databases
of its own, through psql. ZORVANE_CORE_LIBRARY names the built libzorvane.so.1,
whose zorvane_hex_problem hex_cipher_problem must match."""

import glob
import hashlib
import json
import os
import re
import subprocess
import tempfile
import unittest

import sqlcases
from pgsql import bytea, database, environment, literal, psql, psql_error

HEX_HINT = "try_decry_str_hex and try_decry_str_hex_bytea give NULL for such a value; "
TEXT_HINT = "decry_str_hex_bytea gives the plain bytes"

# The functions of versions 1.1.0 and 1.2.0, as the catalog names their arguments.
SIGNATURES_1_1 = sorted(
    ["md5_print_string(text)", "md5_print_string(bytea)", "hex_cipher_problem(text)"]
    + ["%s(%s,%s)" % (f, a, b) for f in ("encry_str_hex", "try_encry_str_hex")
       for a in ("text", "bytea") for b in ("text", "bytea")]
    + ["%s(text,%s)" % (f, k) for f in ("decry_str_hex", "try_decry_str_hex", "decry_str_hex_bytea",
                                         "try_decry_str_hex_bytea") for k in ("text", "bytea")])
FUNCTIONS_OF = """SELECT p.oid::regprocedure::text FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid
                  JOIN pg_extension e ON e.oid = d.refobjid WHERE e.extname = 'zorvane' ORDER BY 1;"""
# Every function of the extension with its description (empty for none).
DESCRIPTIONS_OF = """SELECT p.oid::regprocedure::text || '|' || coalesce(obj_description(p.oid, 'pg_proc'), '')
                     FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid JOIN pg_extension e ON e.oid = d.refobjid
                     WHERE e.extname = 'zorvane' ORDER BY 1;"""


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
        self.assertEqual(psql(latin1, "SELECT encry_str_hex('é', 'é') = encry_str_hex('\\xe9'::bytea, '\\xe9'::bytea),"
                                      " md5_print_string('é') = md5_print_string('\\xe9'::bytea),"
                                      " decry_str_hex(encry_str_hex('\\x636166e9'::bytea, 'K'), 'K');"),
                         "t|t|café\n")

    def test_every_pairing_of_text_and_bytea(self):
        # A key column of either type, a text column of either type, and an
        # untyped literal in either place, without casts: each signature is
        # reached, and all give the same answer.
        db = database("pairings")
        psql(db, "CREATE TABLE k (t text, b bytea, kt text, kb bytea, h text, v varchar);"
                 " INSERT INTO k VALUES ('Hello, World!', 'Hello, World!', 'K', 'K',"
                 " '69DF83D4B603224C879727B45A639F90', 'Hello, World!');")
        hex_text, plain = "69DF83D4B603224C879727B45A639F90", "Hello, World!"
        calls = []
        for form in ("", "try_"):
            for text in ("t", "b", "v", "'Hello, World!'"):
                for key in ("kt", "kb", "'K'"):
                    calls.append(("%sencry_str_hex(%s, %s)" % (form, text, key), hex_text))
            for key in ("kt", "kb", "'K'"):
                for hex_argument in ("h", "'%s'" % hex_text.lower()):
                    calls.append(("%sdecry_str_hex(%s, %s)" % (form, hex_argument, key), plain))
                    calls.append(("convert_from(%sdecry_str_hex_bytea(%s, %s), 'UTF8')" % (form, hex_argument, key),
                                  plain))
        # an untyped literal is text, whatever the other argument: a key in
        # bytea's escape form must be cast
        calls.append(("encry_str_hex('a'::bytea, '\\x4b') = encry_str_hex('a', '\\x5c783462'::bytea)", "t"))
        out = psql(db, "SELECT %s FROM k;" % ", ".join(call for call, _ in calls)).rstrip("\n").split("|")
        self.assertEqual(list(zip([c for c, _ in calls], out)), calls)
        self.assertEqual(psql(db, FUNCTIONS_OF).split(), SIGNATURES_1_1)

    def test_key_changing_from_row_to_row(self):
        # One call site keeps the round keys of the last key it saw: each row
        # must still be enciphered under its own key, as its key grows,
        # shrinks, returns, or differs only past its eighth byte or by a zero
        # byte at its end (the last two give the same cipher text).
        db = database("row_keys")
        keys = [b"K", b"longer key 1", b"longer key 2", b"K", b"K\0", b"", b"\0", b"longer key 1", b"Kx", b"K"]
        plain = b"Hello, World!"
        psql(db, "CREATE TABLE rk (id int, k bytea); INSERT INTO rk VALUES %s;"
                 % ", ".join("(%d, %s)" % (i, bytea(k)) for i, k in enumerate(keys)))
        out = psql(db, "SELECT encry_str_hex('Hello, World!', k) || ' ' || decry_str_hex(encry_str_hex("
                       "'Hello, World!', k), k) FROM rk ORDER BY id;").splitlines()
        self.assertEqual(out, ["%s Hello, World!" % sqlcases.des_ecb_hex([plain], k)[0] for k in keys])

    def test_keys_of_one_size_changing_from_row_to_row(self):
        # Keys of the same size that differ in one byte of the key block, short
        # and longer than the comparison takes at a time: each row must tell
        # its key from the one cached before it, in both directions.
        db = database("row_keys_same_size")
        base = b"0123456789abcdefghijklmnopqrstuvwxyz"
        keys = []
        for size in (3, 8, 16, 17, 36):
            for at in range(min(size, 8)):
                keys += [base[:size], base[:at] + b"#" + base[at + 1:size]]
        psql(db, "CREATE TABLE rk (id int, k bytea); INSERT INTO rk VALUES %s;"
                 % ", ".join("(%d, %s)" % (i, bytea(k)) for i, k in enumerate(keys)))
        out = psql(db, "SELECT encry_str_hex('Hello, World!', k) || ' ' || coalesce(try_decry_str_hex("
                       "encry_str_hex('Hello, World!', k), k), 'NULL') FROM rk ORDER BY id;").splitlines()
        self.assertEqual(out, ["%s Hello, World!" % sqlcases.des_ecb_hex([b"Hello, World!"], k)[0] for k in keys])

    def test_stored_compressed_or_out_of_line(self):
        # Values as a table stores long ones: compressed in the row (the text,
        # the key, the hex) or out of line uncompressed (STORAGE EXTERNAL).
        db = database("stored_values")
        plain, key = b"Hello, World! " * 500, b"K3y" * 1000
        hex_text = sqlcases.des_ecb_hex([plain], key)[0]
        out = psql(db, "CREATE TABLE z (p text, pe text, k text, h text, he text);"
                       " ALTER TABLE z ALTER pe SET STORAGE EXTERNAL, ALTER he SET STORAGE EXTERNAL;"
                       " INSERT INTO z VALUES (repeat('Hello, World! ', 500), repeat('Hello, World! ', 500),"
                       " repeat('K3y', 1000), '%s', '%s');"
                       " SELECT pg_column_compression(p), pg_column_compression(k), pg_column_compression(h),"
                       " pg_column_compression(pe) IS NULL, pg_column_compression(he) IS NULL,"
                       " encry_str_hex(p, k), encry_str_hex(pe, k), md5_print_string(p), md5_print_string(pe),"
                       " decry_str_hex(h, k) = p, decry_str_hex(he, k) = p FROM z;"
                       # the values out of line: pe and he
                       " SELECT format('SELECT count(DISTINCT chunk_id) FROM %%s;', reltoastrelid::regclass)"
                       " FROM pg_class WHERE relname = 'z' \\gexec" % (hex_text, hex_text))
        digest = hashlib.md5(plain).hexdigest()
        self.assertEqual(out, "pglz|pglz|pglz|t|t|%s|%s|%s|%s|t|t\n2\n" % (hex_text, hex_text, digest, digest))

    def test_null_gives_null(self):
        db = database("nulls")
        # every function is strict (so NULL in any argument gives NULL), immutable and parallel safe
        out = psql(db, "SELECT count(*), bool_and(p.proisstrict AND p.provolatile = 'i' AND p.proparallel = 's')"
                       " FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid JOIN pg_extension e"
                       " ON e.oid = d.refobjid WHERE e.extname = 'zorvane';")
        self.assertEqual(out, "%d|t\n" % len(SIGNATURES_1_1))
        calls = ["md5_print_string(NULL::text)", "hex_cipher_problem(NULL)", "encry_str_hex('a'::text, NULL)",
                 "try_encry_str_hex(NULL::bytea, 'K')", "decry_str_hex('zz', NULL::bytea)",
                 "try_decry_str_hex_bytea(NULL, 'K')"]
        self.assertEqual(psql(db, "SELECT %s;" % ", ".join("%s IS NULL" % c for c in calls)),
                         "|".join(["t"] * len(calls)) + "\n")


class Errors(unittest.TestCase):
    def test_sqlstate_message_detail_hint(self):
        db = database("errors")
        rows = [  # statement, error, detail, start of the hint
            ("SELECT decry_str_hex('69DF83D4B603224X', 'K');",
             "22P02: Error: not a Hex String", "byte 16 is 'X', not a hex digit", HEX_HINT),
            ("SELECT decry_str_hex_bytea('0g', '\\x4b'::bytea);",
             "22P02: Error: not a Hex String", "byte 2 is 'g', not a hex digit", HEX_HINT),
            ("SELECT decry_str_hex('69DF83D4B603224C 879727B45A639F90', 'K');",
             "22P02: Error: not a Hex String", "byte 17 is ' ', not a hex digit", HEX_HINT),
            ("SELECT decry_str_hex('69DF83D4B603224Cé', 'K');",
             "22P02: Error: not a Hex String", "byte 17 is \\xC3, not a hex digit", HEX_HINT),
            ("SELECT encry_str_hex('\\x6100'::bytea, 'K');",
             "22023: Error: the last char is NULL char.", "", "try_encry_str_hex gives NULL"),
            ("SELECT decry_str_hex(encry_str_hex('\\x610062'::bytea, 'K'), 'K');",
             "22021: decrypted text holds a zero byte, which text cannot hold", "", TEXT_HINT),
            ("SELECT decry_str_hex(encry_str_hex('\\x636166e9'::bytea, 'K'), 'K');",
             "22021: decrypted text is not valid in the database encoding UTF8", "", TEXT_HINT),
        ]
        for statement, error, detail, hint in rows:
            got = psql_error(db, statement)
            self.assertEqual((got["error"], got["detail"]), (error, detail), statement)
            self.assertTrue(got["hint"].startswith(hint), (statement, got["hint"]))

    def test_try_forms_give_null_for_refused_input(self):
        db = database("try_forms")
        refused = ["try_decry_str_hex('69DF83D4B603224X', 'K')", "try_decry_str_hex_bytea('0g', '\\x4b'::bytea)",
                   "try_encry_str_hex('\\x6100'::bytea, 'K')", "try_encry_str_hex('\\x6100'::bytea, '\\x4b'::bytea)",
                   "try_decry_str_hex(encry_str_hex('\\x610062'::bytea, 'K'), 'K')",
                   "try_decry_str_hex(encry_str_hex('\\x636166e9'::bytea, 'K'), '\\x4b'::bytea)"]
        self.assertEqual(psql(db, "SELECT %s;" % ", ".join("%s IS NULL" % c for c in refused)),
                         "|".join(["t"] * len(refused)) + "\n")
        # what the plain forms accept, the try_ forms give alike, forgiving rules included
        accepted = ["encry_str_hex('Hello, World!', 'K')", "decry_str_hex('69df83d4b603224c879727b45a639f90', 'K')",
                    "decry_str_hex('69DF83D4B603224C879727B45A639F9', 'K')", "decry_str_hex('69DF83D4B603224', 'K')",
                    "decry_str_hex_bytea(encry_str_hex('\\x610062'::bytea, 'K'), 'K')"]
        self.assertEqual(psql(db, "SELECT %s;" % ", ".join("try_%s IS NOT DISTINCT FROM %s" % (c, c) for c in accepted)),
                         "|".join(["t"] * len(accepted)) + "\n")

    def test_size_limit_raises_in_every_form(self):
        # 600 MB of text would give 1.2 GB of hex: refused before any work.
        db = database("size_limit")
        for form in ("", "try_"):
            got = psql_error(db, "SELECT octet_length(%sencry_str_hex(repeat(repeat('a', 1000), 600000), 'K'));"
                             % form)
            self.assertEqual(got["error"],
                             "54000: cipher text would exceed the largest value PostgreSQL can hold", form)

    def test_failed_row_changes_nothing(self):
        db = database("failed_row")
        psql(db, "CREATE TABLE t (id int, c text); INSERT INTO t VALUES"
                 " (1, '69DF83D4B603224C879727B45A639F90'), (2, 'not hex'), (3, '6AC583C5B63A820C');")
        before = psql(db, "SELECT * FROM t ORDER BY id;")
        self.assertEqual(psql_error(db, "UPDATE t SET c = decry_str_hex(c, 'K');")["detail"],
                         "byte 1 is 'n', not a hex digit")
        self.assertEqual(psql(db, "SELECT * FROM t ORDER BY id;"), before)


class PlainText(unittest.TestCase):
    """Whether text can hold the decrypted bytes is judged eight bytes at a
    time, and the last few one by one: a zero byte or one over 127 must be
    seen at every position, in every kind of database encoding, and what is
    judged unsure must still get the encoding's own verdict."""
    ENCODINGS = ("UTF8", "LATIN1", "SQL_ASCII", "EUC_JP")
    FILLER = b"abcdefghijklmnopqrstuvwxy"

    def cases(self):
        """(plain bytes, whether they are ASCII but for one character that
        every one of these encodings holds)"""
        cases = []
        for size in range(1, len(self.FILLER) + 1):
            for at in range(size):
                for byte in (0x00, 0x01, 0x7F, 0x80, 0xFF):
                    plain = bytearray(self.FILLER[:size])
                    plain[at] = byte
                    cases.append((bytes(plain), byte < 0x80))
                if at < size - 1:  # C3 A9: 'é' in UTF8, a character of EUC_JP, two of LATIN1
                    cases.append((self.FILLER[:at] + b"\xc3\xa9" + self.FILLER[at + 2:size], True))
        return cases

    def test_every_position_in_every_encoding(self):
        cases = self.cases()
        hexes = sqlcases.des_ecb_hex([plain for plain, _ in cases], b"K")
        for encoding in self.ENCODINGS:
            db = database("plain_" + encoding.lower(), encoding)
            out = psql(db, "CREATE TABLE h (id int, h text);\nCOPY h FROM STDIN;\n"
                           + "".join("%d\t%s\n" % (i, h) for i, h in enumerate(hexes)) + "\\.\n"
                           "SELECT coalesce(encode(convert_to(try_decry_str_hex(h, 'K'), getdatabaseencoding()),"
                           " 'hex'), 'NULL') FROM h ORDER BY id;").splitlines()
            expected = []
            for plain, held_by_all in cases:
                kept = plain.rstrip(b"\0")  # trailing zeros are padding
                ok = b"\0" not in kept and (held_by_all or encoding in ("LATIN1", "SQL_ASCII"))
                expected.append(kept.hex() if ok else "NULL")
            self.assertEqual(out, expected, encoding)

    def test_plain_form_says_which_problem(self):
        db = database("plain_errors")
        for plain, error in ((self.FILLER[:17] + b"\0" + self.FILLER[18:20],
                              "22021: decrypted text holds a zero byte, which text cannot hold"),
                             (self.FILLER[:9] + b"\x80" + self.FILLER[10:24],
                              "22021: decrypted text is not valid in the database encoding UTF8")):
            hex_text = sqlcases.des_ecb_hex([plain], b"K")[0]
            self.assertEqual(psql_error(db, "SELECT decry_str_hex('%s', 'K');" % hex_text)["error"], error, plain)


class HexCipherProblem(unittest.TestCase):
    def test_lines_are_the_cores(self):
        for encoding in ("UTF8", "LATIN1"):
            db = database("hex_problem_" + encoding.lower(), encoding)
            cases = [h for h in sqlcases.BAD_HEX + sqlcases.GOOD_HEX if representable(h, encoding)]
            self.assertTrue(any(c >= 0x80 for h in cases for c in h))
            query = "SELECT hex_cipher_problem(convert_from(%s, getdatabaseencoding())) IS NULL," \
                    " hex_cipher_problem(convert_from(%s, getdatabaseencoding()))"
            out = psql(db, "\n".join("%s;" % (query % (bytea(h), bytea(h))) for h in cases)).splitlines()
            for hex_text, line in zip(cases, out):
                expected = sqlcases.hex_problem(hex_text)
                self.assertEqual(line, "t|" if expected is None else "f|" + expected, hex_text)

    def test_migration_recipe(self):
        # Check, migrate in one UPDATE, list the leftovers: the check finds every
        # bad row, the rows with bad digits stay NULL, and no good row is lost.
        db = database("migration")
        texts = ["note %d, é" % i for i in range(300)]
        good = sqlcases.des_ecb_hex([t.encode() for t in texts], b"K")
        bad = {3: "69DF83D4z603224C", 50: good[50][:-1], 51: good[51] + "ABCD", 120: "0x" + good[120],
               299: good[299] + "7"}
        damaged = {50: "note 50,"}  # what its whole blocks give
        rows = ",".join("(%d, '%s')" % (i, bad.get(i, good[i])) for i in range(300))
        out = psql(db, "CREATE TABLE t (id int PRIMARY KEY, note_hex text, note text);"
                       " INSERT INTO t (id, note_hex) VALUES %s;" % rows +
                       "SELECT id, hex_cipher_problem(note_hex) FROM t WHERE hex_cipher_problem(note_hex) IS NOT NULL"
                       " ORDER BY id;"
                       "UPDATE t SET note = try_decry_str_hex(note_hex, 'K');"
                       "SELECT id, note FROM t ORDER BY id;")
        lines = out.splitlines()
        checked = ["%d|%s" % (i, sqlcases.hex_problem(bad[i].encode())) for i in sorted(bad)]
        self.assertEqual(lines[:len(bad)], checked)
        # NULL where a byte is no hex digit; elsewhere what the whole blocks give
        notes = ["%d|%s" % (i, "" if i in (3, 120) else damaged.get(i, text)) for i, text in enumerate(texts)]
        self.assertEqual(lines[len(bad):], notes)


class Chunks(unittest.TestCase):
    """Inputs over one chunk (1 MiB) are worked in chunks: the results equal
    those of one call on the whole text, as the oracles (OpenSSL, hashlib and
    the core's zorvane_hex_problem) give them."""
    CHUNK = 1 << 20

    def test_encryption_and_digest_across_chunks(self):
        db = database("chunks_encrypt")
        plains = []
        for size in (self.CHUNK - 1, self.CHUNK, self.CHUNK + 1, 3 * self.CHUNK + 5):
            plain = bytearray(os.urandom(size).replace(b"\0", b"\1"))
            for at in (self.CHUNK - 1, self.CHUNK, 2 * self.CHUNK - 1, 2 * self.CHUNK, 3 * self.CHUNK):
                if at < size - 1:
                    plain[at] = 0  # zero bytes on both sides of the boundaries
            plains.append(bytes(plain))
        out = psql(db, "CREATE TABLE p (id int, p bytea);\nCOPY p FROM STDIN;\n"
                       + "".join("%d\t\\\\x%s\n" % (i, p.hex()) for i, p in enumerate(plains)) + "\\.\n"
                       "SELECT md5(encry_str_hex(p, 'K')), md5(decry_str_hex_bytea(encry_str_hex(p, 'K'), 'K')),"
                       " try_encry_str_hex(p || '\\x00'::bytea, 'K') IS NULL, md5_print_string(p)"
                       " FROM p ORDER BY id;").splitlines()
        expected = ["%s|%s|t|%s" % (hashlib.md5(h.encode()).hexdigest(), hashlib.md5(p).hexdigest(),
                                    hashlib.md5(p).hexdigest())
                    for p, h in zip(plains, sqlcases.des_ecb_hex(plains, b"K"))]
        self.assertEqual(out, expected)

    def test_decryption_across_chunks(self):
        # Trailing zeros removed once, at the end, even when they fill chunks;
        # an odd last digit and a partial last block ignored; bad hex found
        # wherever it is, with its position, and in the try_ form NULL.
        db = database("chunks_decrypt")
        body = os.urandom(3 * self.CHUNK // 2 + 24).replace(b"\0", b"\1")
        zeros_after = b"x" + bytes(self.CHUNK + 16)
        cipher_body, cipher_zeros = sqlcases.des_ecb_hex([body, zeros_after], b"K")
        ragged = cipher_body.lower() + "ABCDEF0123" + "7"  # a partial block, then an unpaired digit
        bad_far = cipher_body[:2 * self.CHUNK + 5] + "g" + cipher_body[2 * self.CHUNK + 6:]
        bad_in_tail = cipher_body + "01z3"
        hexes = [cipher_body, cipher_zeros, ragged, bad_far, bad_in_tail]
        out = psql(db, "CREATE TABLE h (id int, h text);\nCOPY h FROM STDIN;\n"
                       + "".join("%d\t%s\n" % (i, h) for i, h in enumerate(hexes)) + "\\.\n"
                       "SELECT md5(try_decry_str_hex_bytea(h, 'K')) FROM h ORDER BY id;").splitlines()
        self.assertEqual(out, [hashlib.md5(body).hexdigest(), hashlib.md5(b"x").hexdigest(),
                               hashlib.md5(body).hexdigest(), "", ""])
        for hex_id, detail in ((3, "byte %d is 'g', not a hex digit" % (2 * self.CHUNK + 6)),
                               (4, "byte %d is 'z', not a hex digit" % (len(cipher_body) + 3))):
            got = psql_error(db, "SELECT md5(decry_str_hex_bytea(h, 'K')) FROM h WHERE id = %d;" % hex_id)
            self.assertEqual((got["error"], got["detail"]), ("22P02: Error: not a Hex String", detail))

    def test_hex_problem_across_chunks(self):
        # The line counts from the start of the whole text wherever the
        # problem is: a bad digit on either side of a chunk boundary (and
        # before a later problem), the unpaired byte or the partial block
        # alone in the last chunk. Decryption's detail is the same line.
        db = database("chunks_problem")
        chunk = self.CHUNK
        digits = os.urandom(3 * chunk).hex().upper()

        def bad(size, position, byte="g"):
            return digits[:position - 1] + byte + digits[position:size]

        cases = [
            (digits[:2 * chunk], None),
            (digits[:chunk + 16], None),
            (bad(2 * chunk, chunk), "byte %d is 'g', not a hex digit" % chunk),
            (bad(2 * chunk, chunk + 1), "byte %d is 'g', not a hex digit" % (chunk + 1)),
            (bad(3 * chunk + 1, 2 * chunk, "z"), "byte %d is 'z', not a hex digit" % (2 * chunk)),
            (bad(3 * chunk + 8, 2 * chunk + 1, " "), "byte %d is ' ', not a hex digit" % (2 * chunk + 1)),
            (bad(2 * chunk, 2 * chunk), "byte %d is 'g', not a hex digit" % (2 * chunk)),
            (digits[:2 * chunk + 1], "%d hex digits: the last one is unpaired" % (2 * chunk + 1)),
            (bad(3 * chunk + 17, 3 * chunk + 17, "z"), "%d bytes: the last one is unpaired" % (3 * chunk + 17)),
            (digits[:2 * chunk + 8], "8 hex digits after the last whole block"),
            (digits[:chunk + 2], "2 hex digits after the last whole block"),
        ]
        out = psql(db, "CREATE TABLE h (id int, h text);\nCOPY h FROM STDIN;\n"
                       + "".join("%d\t%s\n" % (i, h) for i, (h, _) in enumerate(cases)) + "\\.\n"
                       "SELECT hex_cipher_problem(h) FROM h ORDER BY id;").splitlines()
        self.assertEqual(out, [line or "" for _, line in cases])
        self.assertEqual([sqlcases.hex_problem(h.encode()) for h, _ in cases], [line for _, line in cases])
        for i, (_, line) in enumerate(cases):
            if line and line.startswith("byte"):
                got = psql_error(db, "SELECT md5(decry_str_hex_bytea(h, 'K')) FROM h WHERE id = %d;" % i)
                self.assertEqual(got["detail"], line)


class Installation(unittest.TestCase):
    def test_database_owner_installs_it(self):
        # As pgcrypto: the owner of a database, no superuser, creates the
        # extension, uses it and drops it; a role without CREATE on the
        # database cannot.
        psql("postgres", "CREATE ROLE app_owner LOGIN NOSUPERUSER; CREATE ROLE app_user LOGIN NOSUPERUSER;"
                         " CREATE DATABASE owned OWNER app_owner;")
        as_owner = {"PGUSER": "app_owner"}
        self.assertEqual(psql("owned", "SELECT rolsuper FROM pg_roles WHERE rolname = current_user;"
                                       "CREATE EXTENSION zorvane;"
                                       "SELECT decry_str_hex(encry_str_hex('Hello, World!', 'K'), 'K'),"
                                       " try_decry_str_hex('zz', 'K') IS NULL;", **as_owner),
                         "f\nHello, World!|t\n")
        self.assertEqual(psql_error("owned", "DROP EXTENSION zorvane;", PGUSER="app_user")["error"],
                         "42501: must be owner of extension zorvane")
        psql("owned", "DROP EXTENSION zorvane;", **as_owner)
        self.assertEqual(psql("owned", "SELECT count(*) FROM pg_proc WHERE proname LIKE '%str_hex%';", **as_owner),
                         "0\n")
        self.assertEqual(psql_error("owned", "CREATE EXTENSION zorvane;", PGUSER="app_user")["error"],
                         "42501: permission denied to create extension \"zorvane\"")

    def test_scripts_name_every_type_by_its_schema(self):
        # What runs with a superuser's rights for a database owner: only
        # CREATE FUNCTION of C functions and COMMENT ON FUNCTION, whose
        # argument and result types are all in pg_catalog, so no object of the
        # owner's can stand in for them.
        scripts = glob.glob(os.path.join(sqlcases.ROOT, "sql", "postgresql", "zorvane--*.sql"))
        self.assertEqual(len(scripts), 4)
        create = re.compile(r"CREATE FUNCTION (\w+)\(([^)]*)\) RETURNS (\S+)\s+AS 'MODULE_PATHNAME', "
                            r"'zorvane_\w+'\s+LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE")
        comment = re.compile(r"COMMENT ON FUNCTION (\w+)\(([^)]*)\) IS\s+'[^'\\]+'")
        for path in scripts:
            with open(path, encoding="utf-8") as f:
                text = re.sub(r"--[^\n]*", "", f.read().split("\\quit", 1)[1])
            statements = [s.strip() for s in text.split(";") if s.strip()]
            self.assertTrue(statements)
            for statement in statements:
                match = create.fullmatch(statement) or comment.fullmatch(statement)
                self.assertIsNotNone(match, (path, statement))
                types = match.group(2).split(",") + ([match.group(3)] if match.re is create else [])
                for type_name in types:
                    self.assertRegex(type_name.strip(), r"^pg_catalog\.(text|bytea)$", (path, statement))

    def test_every_function_has_a_description(self):
        # A fresh install (the 1.2.0 script) and an install updated from each
        # earlier version hold the same functions with the same descriptions,
        # one line each, and \df+ shows them.
        fresh = database("fresh", extension=False)
        psql(fresh, "CREATE EXTENSION zorvane;")
        described = psql(fresh, DESCRIPTIONS_OF).splitlines()
        self.assertEqual([line.split("|")[0] for line in described], SIGNATURES_1_1)
        for line in described:
            text = line.split("|", 1)[1]
            self.assertRegex(text, r"^[a-zA-Z][^\n]{20,}$", line)
        by_name = {line.split("(")[0]: line.split("|", 1)[1] for line in described}
        self.assertIn("NULL", by_name["try_decry_str_hex"])
        self.assertIn("Raises for bad hex", by_name["decry_str_hex"])
        self.assertIn(by_name["hex_cipher_problem"], psql(fresh, "\\df+ hex_cipher_problem"))
        for version in ("1.0.0", "1.1.0"):
            db = database("from_" + version.replace(".", "_"), extension=False)
            psql(db, "CREATE EXTENSION zorvane VERSION '%s';"
                     "CREATE TABLE t AS SELECT i, encry_str_hex('row ' || i, 'K') AS c"
                     " FROM generate_series(1, 100) i;" % version)
            self.assertNotEqual(psql(db, DESCRIPTIONS_OF).splitlines(), described)
            psql(db, "ALTER EXTENSION zorvane UPDATE;")
            self.assertEqual(psql(db, "SELECT extversion FROM pg_extension WHERE extname = 'zorvane';"
                                      "SELECT count(*) FROM t WHERE decry_str_hex(c, 'K') = 'row ' || i;"),
                             "1.2.0\n100\n")
            self.assertEqual(psql(db, DESCRIPTIONS_OF).splitlines(), described, version)

    def test_update_from_1_0_0_keeps_the_index(self):
        db = database("update", extension=False)
        psql(db, "CREATE EXTENSION zorvane VERSION '1.0.0';"
                 "CREATE TABLE t (id int, c text);"
                 "INSERT INTO t SELECT i, encry_str_hex('row ' || i, 'K') FROM generate_series(1, 5000) i;"
                 "CREATE INDEX t_plain ON t (decry_str_hex(c, 'K')); ANALYZE t;")
        before = psql(db, FUNCTIONS_OF).split()
        self.assertEqual(len(before), 6)
        psql(db, "ALTER EXTENSION zorvane UPDATE;")
        out = psql(db, "SELECT extversion FROM pg_extension WHERE extname = 'zorvane';"
                       "SELECT indisvalid AND indisready FROM pg_index WHERE indexrelid = 't_plain'::regclass;"
                       "SET enable_seqscan = off;"
                       "EXPLAIN (COSTS OFF) SELECT id FROM t WHERE decry_str_hex(c, 'K') = 'row 4321';"
                       "SELECT id FROM t WHERE decry_str_hex(c, 'K') = 'row 4321';"
                       "SELECT try_decry_str_hex(c, '\\x4b'::bytea), hex_cipher_problem(c) IS NULL"
                       " FROM t WHERE id = 7;")
        self.assertRegex(out, r"^1\.2\.0\nt\n.*Index Scan using t_plain on t\n.*\n4321\nrow 7\|t\n$")
        after = psql(db, FUNCTIONS_OF).split()
        self.assertEqual(after, SIGNATURES_1_1)
        self.assertTrue(set(before) < set(after))


class Plans(unittest.TestCase):
    QUERY = ("SELECT count(*), sum(hashtext(encry_str_hex(p, k))::numeric), sum(hashtext(md5_print_string(p))::numeric),"
             " count(*) FILTER (WHERE decry_str_hex(encry_str_hex(p, k), k) <> p),"
             " count(*) FILTER (WHERE decry_str_hex_bytea(encry_str_hex(convert_to(p, 'UTF8'), convert_to(k, 'UTF8')),"
             " convert_to(k, 'UTF8')) <> convert_to(p, 'UTF8')),"
             " count(*) FILTER (WHERE try_decry_str_hex(p, k) IS NULL)"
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
        fields = in_parallel.split("|")
        self.assertEqual((fields[0], fields[3], fields[4]), ("200000", "0", "0"), in_parallel)


class Keys(unittest.TestCase):
    """The keys example: a client that passes the key as a bind parameter, so
    that the statement text, and with it the statement log, holds only $1."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.program = os.path.join(cls.work.name, "keys")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libpq"], capture_output=True, text=True,
                               check=True).stdout.split()
        subprocess.run(["cc", "-Wall", "-Werror", "-o", cls.program,
                        os.path.join(sqlcases.ROOT, "examples", "postgresql", "keys.c")] + flags, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def client(self, db, key):
        env = dict(environment(), PGDATABASE=db, ZORVANE_KEY=key)
        return subprocess.run([self.program], capture_output=True, text=True, env=env)

    def test_example_gives_its_output(self):
        done = self.client(database("keys_example", extension=False), "K")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(sqlcases.ROOT, "examples", "postgresql", "keys.expected"), encoding="utf-8") as f:
            self.assertEqual(done.stdout, f.read())

    def test_a_bound_key_stays_out_of_the_statement_log(self):
        db = database("keys_log", extension=False)
        psql("postgres", "ALTER DATABASE keys_log SET log_statement = 'all';"
                         "ALTER DATABASE keys_log SET log_parameter_max_length = 0;")
        with open(os.environ["ZORVANE_PG_STATE"]) as f:
            log_path = os.path.join(json.load(f)["main"]["directory"], "server.log")
        bound, literal_key = "Zq7-bound-secret", "Zq7-literal-secret"
        self.assertEqual(self.client(db, bound).returncode, 0)
        # the same call with the key written into the statement, for contrast
        psql(db, "SELECT try_decry_str_hex(note_hex, '%s') IS NULL FROM accounts;" % literal_key)
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("UPDATE accounts SET note = try_decry_str_hex(note_hex, $1)", log)
        self.assertIn(literal_key, log)
        self.assertNotIn(bound, log)


class Examples(unittest.TestCase):
    def test_example_files(self):
        examples = sqlcases.example_files("postgresql")
        self.assertTrue(examples)
        for i, (path, script, expected) in enumerate(examples):
            db = database("example_%d" % i, extension=False)
            self.assertEqual(psql(db, script), expected, path)


if __name__ == "__main__":
    unittest.main()

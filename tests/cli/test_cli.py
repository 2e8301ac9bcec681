"""The zorvane command-line tool end to end, run as a user runs it, for what
the case table (tests/support/cli_cases.txt) cannot show: files and their
replacement, closed streams, signals, terminals, big inputs, and CSV against
Python's csv module. The binary is named by ZORVANE_CLI. Expected cipher
texts come from the shared vectors or from an independent DES (Python's
cryptography)."""

import csv
import hashlib
import io
import os
import pty
import random
import select
import signal
import stat
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vectors import read_vectors  # noqa: E402
import folder  # noqa: E402
import full_disk  # noqa: E402

CLI = os.environ["ZORVANE_CLI"]

HELLO = b"69DF83D4B603224C879727B45A639F90"  # "Hello, World!" under the key "K"
SECOND = b"161FC6DD4AF4F22E"  # "second" under "K"
MD5_ABC = b"900150983cd24fb0d6963f7d28e17f72"


def environment(env=None):
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update(env or {})
    return base


def run_cli(args, stdin=b"", env=None, **kwargs):
    # A session of its own: no terminal to ask a key on.
    return subprocess.run([CLI] + args, input=stdin, env=environment(env), capture_output=True, timeout=600,
                          start_new_session=True, **kwargs)


def run_shell(script, *args, env=None):
    """Runs a sh script in which "$0" is the tool and "$1"... are `args`, for
    redirections such as 2>&- and for limits."""
    return subprocess.run(["sh", "-c", script, CLI, *args], env=environment(env), capture_output=True,
                          timeout=120, start_new_session=True)


class Folder(folder.Folder):
    """A test with a temporary folder of its own."""

    def assertNoTemporaryFiles(self, folder=None):
        folder = folder or self.dir.name
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [], "a temporary file is left")


class SharedVectors(unittest.TestCase):
    """The known answers of tests/data through the tool, as -z records (a text may hold a newline)."""

    def run_records(self, command, records, key=None):
        env = {"ZORVANE_KEY": os.fsdecode(key)} if key is not None else {}
        run = run_cli([command, "-z"], b"".join(r + b"\0" for r in records), env)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.split(b"\0")[:-1]

    def test_md5(self):
        cases = read_vectors("md5.txt", ["message", "digest"])
        digests = self.run_records("md5", [bytes.fromhex(c["message"]) for c in cases])
        self.assertEqual(digests, [c["digest"].encode() for c in cases])

    def test_text_cases_both_ways(self):
        for case in read_vectors("text_cases.txt", ["text", "key", "cipher"]):
            text, key, cipher = bytes.fromhex(case["text"]), bytes.fromhex(case["key"]), case["cipher"].encode()
            with self.subTest(line=case["line"]):
                self.assertEqual(self.run_records("encrypt", [text], key), [cipher])
                self.assertEqual(self.run_records("decrypt", [cipher], key), [text])


class Information(unittest.TestCase):
    def test_help_names_every_option_and_says_what_md5_digests(self):
        run = run_cli(["--help"])
        self.assertEqual(run.returncode, 0)
        for word in [b"md5", b"encrypt", b"decrypt", b"--key-file", b"--key ", b"ZORVANE_KEY", b"--input",
                     b"--output", b"--null", b"--crlf", b"--strict", b"--keep-going", b"--on-error", b"--max-errors",
                     b"--reject", b"--csv", b"--field", b"--header", b"--delimiter", b"--check", b"--check-field",
                     b"--version", b"Exit status", b"4  out of memory", b"cannot carry", b"Examples:",
                     b"digests texts, not files", b"md5sum", b"temporary file", b"mode", b"--key-hex",
                     b"--key-format", b"--utf8", b"--as NAME", b"--append", b"--status", b"--quiet", b"_hex",
                     b"non-dumpable", b"O_TMPFILE", b"empty line", b"byte-order mark", b"use --crlf"]:
            self.assertIn(word, run.stdout)
        self.assertTrue(all(len(line) <= 79 for line in run.stdout.decode().splitlines()
                            if not line.lstrip().startswith("$ ")), "a help line is wider than 79 columns")
        self.assertEqual(run_cli(["encrypt", "-h"]).stdout, run.stdout)

    def test_version(self):
        run = run_cli(["--version"])
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, rb"^zorvane \d+\.\d+\.\d+\n$")


def random_records(count, seed):
    """Byte strings of 0 to 64 bytes with every byte value but the newline and
    the zero byte (a decrypted line could not carry either)."""
    rng = random.Random(seed)
    alphabet = bytes(b for b in range(1, 256) if b != 0x0A)
    return [bytes(rng.choices(alphabet, k=rng.randrange(0, 65))) for _ in range(count)]


def csv_dataset(count, seed, column):
    """A CSV file of `count` records that uses every form a reader must know:
    quoted fields with delimiters, quotes, CR and LF inside, quotes that open
    no field, data after a closing quote, empty fields, LF and CRLF endings.
    The field `column` is always written as Python's csv writer would
    (quoted only when it must be), so that a round trip gives the file back."""
    rng = random.Random(seed)
    pieces = ["plain", "Smith", "a,b", 'say "hi"', "two\nlines", "cr\r\nlf", "", " spaced ", "x" * 40, "é"]

    def value():
        return "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 3)))

    def minimal(v):
        if any(c in v for c in ',"\r\n'):
            return '"' + v.replace('"', '""') + '"'
        return v

    def any_form(v):
        form = rng.randrange(4)
        if form == 0 or any(c in v for c in ',"\r\n'):
            return '"' + v.replace('"', '""') + '"'
        if form == 1 and v:
            return v[:1] + ' "' + v[1:] + '"'  # quotes that open no field
        if form == 2:
            return '"' + v + '"tail'  # data after the closing quote
        return v

    lines = []
    for _ in range(count):
        fields = [minimal(value()) if i == column else any_form(value()) for i in range(4)]
        lines.append(",".join(fields) + rng.choice(["\n", "\r\n"]))
    return "".join(lines).encode("utf-8")


class Csv(Folder):
    """CSV through the tool, read back with Python's csv module."""

    def test_fields_are_read_as_pythons_csv_module_reads_them(self):
        data = csv_dataset(5000, seed=18, column=2)
        self.assertGreater(len(data), 3 * 65536, "the records should take several reads of the tool's")
        run = run_cli(["md5", "--csv", "--field", "3"], data)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        before = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
        after = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"), newline="")))
        self.assertEqual(len(after), len(before))
        for row_before, row_after in zip(before, after):
            expected = list(row_before)
            expected[2] = hashlib.md5(row_before[2].encode("utf-8")).hexdigest()
            self.assertEqual(row_after, expected)

    def test_a_round_trip_gives_every_byte_back(self):
        data = csv_dataset(3000, seed=19, column=1)
        env = {"ZORVANE_KEY": "csv-key"}
        encrypted = run_cli(["encrypt", "--csv", "--field", "2"], data, env)
        self.assertEqual((encrypted.returncode, encrypted.stderr), (0, b""))
        self.assertNotEqual(encrypted.stdout, data)
        decrypted = run_cli(["decrypt", "--csv", "--field", "2", "--strict"], encrypted.stdout, env)
        self.assertEqual((decrypted.returncode, decrypted.stderr), (0, b""))
        self.assertEqual(decrypted.stdout, data)


    def test_bad_records_are_numbered_by_record_and_line_across_reads(self):
        # Quoted fields with newlines in them, over many reads and batches:
        # the lines are counted across every cut.
        parts = [csv_dataset(2000, seed=seed, column=2) for seed in (31, 32, 33)]
        data = parts[0] + b"short\n" + parts[1] + b"short\n" + parts[2]
        self.assertGreater(len(data), 2 * 65536)
        first_line = parts[0].count(b"\n") + 1
        second_line = first_line + 1 + parts[1].count(b"\n")
        self.assertGreater(second_line, 4002, "the records should hold newlines")
        expected = (b"zorvane: record 2001 (line %d): the record has 1 field, no field 3\n"
                    b"zorvane: record 4002 (line %d): the record has 1 field, no field 3\n"
                    b"zorvane: 2 of 6002 records were bad\n" % (first_line, second_line))
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                run = run_cli(["md5", "--csv", "--field", "3", "--keep-going", "--on-error=skip", "-j", jobs], data)
                self.assertEqual((run.returncode, run.stderr), (1, expected))


    def test_append_adds_the_result_the_field_would_get_and_keeps_every_field(self):
        data = csv_dataset(3000, seed=20, column=2)
        env = {"ZORVANE_KEY": "csv-key"}
        in_place = run_cli(["encrypt", "--csv", "--field", "3"], data, env)
        appended = run_cli(["encrypt", "--csv", "--field", "3", "--field", "1", "--append"], data, env)
        self.assertEqual((in_place.returncode, appended.returncode, appended.stderr), (0, 0, b""))
        first = run_cli(["encrypt", "--csv", "--field", "1"], data, env)

        def rows(text):
            return list(csv.reader(io.StringIO(text.decode("utf-8"), newline="")))

        expected = [row + [hexed[2], first_row[0]]
                    for row, hexed, first_row in zip(rows(data), rows(in_place.stdout), rows(first.stdout))]
        self.assertEqual(rows(appended.stdout), expected)


class Utf8(unittest.TestCase):
    def test_decrypt_utf8_finds_what_pythons_decoder_finds(self):
        # Bytes near every edge of UTF-8: continuation bytes, leads of
        # overlong forms, surrogates and values above U+10FFFF.
        rng = random.Random(28)
        edges = [0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF]
        characters = [0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF]

        def piece():
            if rng.random() < 0.85:  # a whole character, or a part of one
                encoded = chr(rng.choice(characters)).encode()
                return encoded if rng.random() < 0.9 else encoded[:-1] or b"\x80"
            return bytes([rng.choice(edges)])

        texts = [b"".join(piece() for _ in range(rng.randrange(1, 6))) for _ in range(4000)]
        texts += ["é€😀".encode(), b"\xed\x9f\xbf", b"\xee\x80\x80", b"\xf4\x8f\xbf\xbf"]
        env = {"ZORVANE_KEY": "utf8-key"}
        hex_texts = run_cli(["encrypt", "-z"], b"".join(t + b"\0" for t in texts), env)
        self.assertEqual(hex_texts.returncode, 0, hex_texts.stderr)
        run = run_cli(["decrypt", "-z", "--utf8", "--keep-going"], hex_texts.stdout, env)
        expected = []
        for number, text in enumerate(texts, 1):
            try:
                text.decode("utf-8")
            except UnicodeDecodeError as e:
                expected.append(b"zorvane: record %d: not valid UTF-8 at byte %d" % (number, e.start + 1))
        self.assertGreater(len(expected), 1000)
        self.assertLess(len(expected), len(texts) - 1000)
        self.assertEqual(run.stderr.split(b"\n")[:len(expected)], expected)
        outputs = run.stdout.split(b"\0")[:-1]
        self.assertEqual([o for o, line in zip(outputs, texts) if o], [t for t in texts if self.valid(t)])

    @staticmethod
    def valid(text):
        try:
            text.decode("utf-8")
            return True
        except UnicodeDecodeError:
            return False


class Files(Folder):
    def test_batch_round_trip(self):
        count = 100_000
        records = random_records(count, seed=100)
        self.write("plain", b"".join(r + b"\n" for r in records))
        key = {"ZORVANE_KEY": "batchkey"}
        run = run_cli(["encrypt", "--input", self.path("plain"), "--output", self.path("cipher")], env=key)
        notice = b"zorvane: notice: the records end with CR: for files from Windows, use --crlf\n"
        self.assertTrue(any(r.endswith(b"\r") for r in records))
        self.assertEqual((run.returncode, run.stderr), (0, notice))
        run = run_cli(["decrypt", "-i", self.path("cipher"), "-o", self.path("back")], env=key)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        hex_lines = self.read("cipher").split(b"\n")
        self.assertEqual(len(hex_lines), count + 1)
        for record, hex_text in zip(records[:20], hex_lines):
            self.assertEqual(len(hex_text), (len(record) + 7) // 8 * 16)
        self.assertEqual(self.read("back").split(b"\n")[:-1], records)
        self.assertNoTemporaryFiles()

    def test_a_symbolic_link_keeps_pointing_to_the_new_file_with_the_old_mode_and_owner(self):
        os.mkdir(self.path("data"))
        os.mkdir(self.path("links"))
        real = self.write(os.path.join("data", "real"), b"old\n")
        os.chmod(real, 0o640)
        owner = (4242, 4343) if os.geteuid() == 0 else None
        if owner:
            os.chown(real, *owner)
        os.symlink("../data/real", self.path("links", "out"))  # relative to the link's own folder
        run = run_cli(["md5", "abc", "-o", self.path("links", "out")])
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(os.readlink(self.path("links", "out")), "../data/real")
        self.assertEqual(self.read(os.path.join("data", "real")), MD5_ABC + b"\n")
        st = os.stat(real)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        if owner:
            self.assertEqual((st.st_uid, st.st_gid), owner)
        self.assertNoTemporaryFiles(self.path("data"))
        self.assertNoTemporaryFiles(self.path("links"))

    def test_the_output_may_not_be_the_file_on_standard_input(self):
        self.write("data", b"abc\n")
        with open(self.path("data"), "rb") as stdin:
            run = subprocess.run([CLI, "md5", "-o", self.path("data")], stdin=stdin, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"is the input: it would be lost", run.stderr)
        self.assertEqual(self.read("data"), b"abc\n")
        self.assertNoTemporaryFiles()

    def test_standard_output_that_is_the_input_or_the_key_file_is_refused(self):
        self.write("g.txt", b"abc\n")
        self.write("key", b"K\n")
        for script in ['exec "$0" md5 -i "$1" >> "$1"', 'exec "$0" md5 < "$1" >> "$1"',
                       'exec "$0" encrypt -i "$1" --key-file "$2" 1<> "$2"']:
            with self.subTest(script):
                run = run_shell(script, self.path("g.txt"), self.path("key"))
                self.assertEqual(run.returncode, 2)
                self.assertIn(b"zorvane: standard output is the input: the records written would be read again\n"
                              if "md5" in script else
                              b"zorvane: standard output is the key file: the key would be lost\n", run.stderr)
                self.assertEqual((self.read("g.txt"), self.read("key")), (b"abc\n", b"K\n"))
        run = run_shell('exec "$0" md5 --reject "$1" abc >> "$1"', self.path("g.txt"))
        self.assertEqual((run.returncode, self.read("g.txt")), (2, b"abc\n"))
        self.assertIn(b"zorvane: --reject and standard output name the same file\n", run.stderr)
        run = run_shell('exec "$0" md5 -i "$1" > "$2"', self.path("g.txt"), self.path("other"))
        self.assertEqual((run.returncode, self.read("other")), (0, MD5_ABC + b"\n"))

    def test_the_key_may_not_come_from_the_file_on_standard_input_that_is_the_input(self):
        self.write("in", b"Hello, World!\n")
        with open(self.path("in"), "rb") as stdin:
            run = subprocess.run([CLI, "encrypt", "--key-file", "-", "-i", self.path("in")], stdin=stdin,
                                 capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout), (2, b""))
        self.assertIn(b"which is the input: the records would be read as the key", run.stderr)

    def test_a_new_output_file_gets_the_mode_the_umask_gives(self):
        run = run_shell('umask 027; exec "$0" md5 abc -o "$1"', self.path("new"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new")).st_mode), 0o640)

    def test_what_is_not_a_regular_file_is_written_directly(self):
        self.assertEqual(run_cli(["md5", "abc", "-o", "/dev/null"]).returncode, 0)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        run = run_cli(["md5", "abc", "-o", fifo])
        self.assertEqual((run.returncode, reader.communicate(timeout=60)[0]), (0, MD5_ABC + b"\n"))
        self.assertNoTemporaryFiles()

    def test_a_full_disk_leaves_the_old_output_as_it_was(self):
        full_disk.check_the_old_output_is_left(self, lambda args: run_cli(args, cwd=self.dir.name))

    def test_progress_line_on_a_terminal_only(self):
        self.write("big", (b"x" * 63 + b"\n") * (6 << 14))  # 6 MiB in 98,304 records
        args = ["md5", "-i", self.path("big"), "-o", os.devnull]

        main, child = pty.openpty()
        process = subprocess.Popen([CLI] + args, stderr=child, stdin=subprocess.DEVNULL)
        os.close(child)
        seen = b""
        while True:
            ready, _, _ = select.select([main], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal closes when the program ends
                break
            if not chunk:
                break
            seen += chunk
        os.close(main)
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertIn(b"zorvane: 100% of 6 MiB, 98304 records", seen)

        self.assertEqual(run_cli(args).stderr, b"", "no progress line when standard error is no terminal")


def jobs_dataset(count, seed):
    """Lines of 0 to 60 bytes for every command: texts, hex of either case
    (some not whole blocks, some with a byte that is no hex digit), digest
    lines that match and lines that do not, and some ending with CR; a bad
    record for each command every few thousand lines, so that bad records
    fall in many batches."""
    rng = random.Random(seed)
    letters = b"abcdefghijklmnopqrstuvwxyz0123456789@._-"
    lines = []
    for i in range(count):
        text = bytes(rng.choices(letters, k=rng.randrange(0, 61)))
        kind = rng.randrange(3000)
        if kind == 0:
            text += b"\r"
        elif kind == 1:
            text = text[:10] + b"zz"  # no hex digits: a bad record for decrypt
        elif kind == 2:
            text = b"\0" if i % 2 else text + b"\0"  # a text encrypt refuses
        elif kind < 1500:
            text = hashlib.md5(text).hexdigest().encode() + b"  " + text
        lines.append(text)
    return lines


class Jobs(Folder):
    """Every option gives the same output, messages, rejects and exit status
    on 1, 2 and 8 threads, over many batches with bad records in them."""

    def run_jobs(self, args, data, env):
        seen = {}
        reject = self.path("reject")
        for jobs in (1, 2, 8):
            if os.path.exists(reject):
                os.remove(reject)
            extra = ["--reject", reject] if "--reject" in args else []
            given = [a for a in args if a != "--reject"]
            run = run_cli(given + extra + ["-j", str(jobs)], data, env)
            rejected = self.read("reject") if extra and os.path.exists(reject) else None
            seen[jobs] = (run.returncode, run.stdout, run.stderr, rejected)
        for jobs in (2, 8):
            with self.subTest(args=args, jobs=jobs):
                self.assertEqual(seen[jobs][0], seen[1][0])
                self.assertEqual(seen[jobs][2], seen[1][2])
                self.assertEqual(seen[jobs][3], seen[1][3])
                self.assertTrue(seen[jobs][1] == seen[1][1], "the output differs from -j 1")
        return seen[1]

    def test_line_and_z_records_on_any_number_of_threads(self):
        lines = jobs_dataset(60_000, seed=27)
        data = b"\n".join(lines) + b"\n"
        env = {"ZORVANE_KEY": "jobskey"}
        # Hex of every text, to decrypt: lower case for some, odd or cut for others.
        hexes = run_cli(["encrypt", "--keep-going", "-j", "1"], data, env).stdout.split(b"\n")[:-1]
        hex_data = b"\n".join(h.lower() if i % 5 == 0 else h[:-3] if i % 7 == 0 else h
                               for i, h in enumerate(hexes)) + b"\n" + b"4142zz\n" * 3
        z_data = b"".join(line.replace(b"\0", b"") + b"\0" for line in lines)
        cases = [
            (["md5"], data),
            (["md5", "--check"], data),
            (["md5", "--check", "--reject", "--max-errors", "3"], data),
            (["md5", "--check", "--status", "--reject"], data),
            (["md5", "-z"], z_data),
            (["encrypt"], data),  # stops at the first bad record
            (["encrypt", "--keep-going", "--reject"], data),
            (["encrypt", "--keep-going", "--on-error=skip", "--max-errors", "2"], data),
            (["encrypt", "--keep-going", "--on-error=mark:BAD", "--crlf"], data),
            (["encrypt", "-z", "--keep-going", "--on-error=mark:BAD"], z_data),
            (["decrypt", "--keep-going", "--reject"], hex_data),
            (["decrypt", "--keep-going", "--strict", "--max-errors", "5", "--reject"], hex_data),
            (["decrypt", "--strict"], hex_data),  # stops at the first odd one
            (["decrypt", "--keep-going", "--utf8", "--on-error=skip"], hex_data),
        ]
        for args, given in cases:
            status, _, stderr, _ = self.run_jobs(args, given, env)
            self.assertIn(status, (0, 1), stderr)
        # Without --keep-going the run stops at the same record whatever the threads.
        status, stdout, stderr, _ = self.run_jobs(["encrypt"], data, env)
        first_bad = next(i for i, line in enumerate(lines) if line.endswith(b"\0"))
        self.assertEqual(status, 1)
        self.assertEqual(stdout.count(b"\n"), first_bad)
        self.assertTrue(stderr.startswith(b"zorvane: record %d: " % (first_bad + 1)), stderr[:200])

    def test_every_line_of_many_batches_is_found(self):
        # Lines of every length up to 60 bytes over many batches: the digests
        # are Python's, on one thread and on several.
        lines = jobs_dataset(60_000, seed=26)
        data = b"\n".join(lines) + b"\n"
        expected = b"".join(hashlib.md5(line).hexdigest().encode() + b"\n" for line in lines)
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                self.assertEqual(run_cli(["md5", "-j", jobs], data).stdout, expected)

    def test_csv_on_any_number_of_threads(self):
        data = csv_dataset(20_000, seed=28, column=2) + b"\n\nshort\n" + csv_dataset(20_000, seed=29, column=2)
        env = {"ZORVANE_KEY": "jobskey"}
        encrypted = self.run_jobs(["encrypt", "--csv", "--field", "3", "--keep-going"], data, env)[1]
        for args, given in [
            (["md5", "--csv", "--field", "3", "--field", "1", "--keep-going", "--reject"], data),
            (["encrypt", "--csv", "--field", "3", "--append", "--keep-going", "--on-error=mark:X"], data),
            (["decrypt", "--csv", "--field", "3", "--keep-going", "--reject", "--max-errors", "4"], encrypted),
            (["decrypt", "--csv", "--field", "3", "--field", "1", "--keep-going", "--on-error=skip"], encrypted),
            (["md5", "--csv", "--field", "1", "--check", "--check-field", "3", "--reject"], data),
            (["decrypt", "--csv", "--field", "1"], encrypted),  # stops at the first bad record
        ]:
            self.run_jobs(args, given, env)

    @unittest.skipIf(os.environ.get("ZORVANE_SANITIZE"), "a sanitizer's own memory is not the tool's")
    def test_memory_stays_bounded_on_many_threads(self):
        # 64 MiB of short records: the batches on their way take a few MiB.
        # GNU time gives the tool's own peak (a child of this process would be
        # charged the peak of this one before its exec).
        path = self.write("in", b"".join(b"user%07d@example.com\n" % i for i in range(2_900_000)))
        for jobs in (1, 8):
            with self.subTest(jobs=jobs):
                run = subprocess.run(["/usr/bin/time", "-f", "%M", CLI, "encrypt", "-j", str(jobs), "-i", path,
                                      "-o", os.devnull], env=environment({"ZORVANE_KEY": "jobskey"}),
                                     capture_output=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertLess(int(run.stderr.split()[-1]), 64 * 1024, "peak RSS in KiB")

    @unittest.skipIf(os.environ.get("ZORVANE_SANITIZE"), "a sanitizer's own memory is not the tool's")
    def test_memory_stays_bounded_on_empty_lines_and_the_most_threads(self):
        # What a record costs beside its bytes is bounded by records, not
        # bytes, and threads take memory of their own.
        path = self.write("in", b"\n" * (32 << 20))
        short = self.write("short.csv", b"a\n" * (16 << 20))
        for jobs in ("8", "1024"):
            for args in (["-i", path], ["--csv", "--field", "1", "-i", short]):
                with self.subTest(jobs=jobs, csv="--csv" in args):
                    run = subprocess.run(["/usr/bin/time", "-f", "%M", CLI, "md5", "-j", jobs, "-o", os.devnull] + args,
                                         capture_output=True, timeout=600)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertLess(int(run.stderr.split()[-1]), 64 * 1024, "peak RSS in KiB")

    def test_batches_of_the_most_records_cut_nothing(self):
        # Empty and one-byte lines, many more than a batch holds, from a pipe too.
        lines = [b"" if i % 3 else b"%d" % (i % 10) for i in range(100_000)]
        data = b"\n".join(lines) + b"\n"
        expected = b"".join(hashlib.md5(line).hexdigest().encode() + b"\n" for line in lines)
        self.assertEqual(self.run_jobs(["md5"], data, {})[1], expected)


def refusing_tmpfile(env=None):
    """The environment of a run on a file system without O_TMPFILE."""
    env = dict(env or {})
    env["LD_PRELOAD"] = os.environ["ZORVANE_REFUSE_TMPFILE"]
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")
    return env


class Endings(Folder):
    """However a run ends before its commit, the old output stays as it was
    and nothing else is left in its folder: an unnamed file (O_TMPFILE)
    leaves nothing even after SIGKILL; where there is none, the named
    temporary file is removed on every ending signal a handler can catch,
    and a file size limit is a write error."""

    OLD = b"the output of an earlier run\n"

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        self.write(os.path.join("out", "plain"), self.OLD)
        self.target = self.path("out", "plain")

    def assertOnlyTheOldOutput(self):
        self.assertEqual(os.listdir(self.path("out")), ["plain"])
        self.assertEqual(self.read(os.path.join("out", "plain")), self.OLD)

    def start_mid_run(self, env):
        """The tool writing digests to the target, blocked on its input after
        far more output than it buffers."""
        process = subprocess.Popen([CLI, "md5", "-o", self.target], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment(env), start_new_session=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        # 1 MiB in through a 64 KiB pipe: over 7 MiB of digests written by now.
        process.stdin.write(b"abc\n" * (1 << 18))
        process.stdin.flush()
        return process

    def test_signals_mid_run(self):
        for named, env in [(False, {}), (True, refusing_tmpfile())]:
            endings = [signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM, signal.SIGUSR2, signal.SIGXCPU]
            if not named:
                endings.append(signal.SIGKILL)
            for ending in endings:
                with self.subTest(named=named, signal=ending.name):
                    process = self.start_mid_run(env)
                    hidden = [n for n in os.listdir(self.path("out")) if n.startswith(".plain.")]
                    self.assertEqual(len(hidden), 1 if named else 0, "the temporary file")
                    if hidden:
                        # The digests are written by a thread of their own: soon, not at once.
                        path = self.path("out", hidden[0])
                        deadline = time.monotonic() + 60
                        while os.path.getsize(path) <= 1 << 20 and time.monotonic() < deadline:
                            time.sleep(0.01)
                        self.assertGreater(os.path.getsize(path), 1 << 20)
                    process.send_signal(ending)
                    self.assertEqual(process.wait(timeout=60), -ending)
                    self.assertOnlyTheOldOutput()

    def test_a_file_size_limit_is_a_write_error(self):
        self.write("in", b"abc\n" * 100_000)  # 3.3 MB of digests, over the limit
        for named, env in [(False, {}), (True, refusing_tmpfile())]:
            with self.subTest(named=named):
                run = run_shell('ulimit -f 2048 && exec "$0" md5 -i "$1" -o "$2"', self.path("in"), self.target,
                                env=env)
                self.assertEqual(run.returncode, 3, run.stderr)
                self.assertEqual(run.stderr, b"zorvane: cannot write '%s': File too large\n"
                                 b"zorvane: '%s' is left as it was\n" % (self.target.encode(), self.target.encode()))
                self.assertOnlyTheOldOutput()

    def test_a_complete_run_replaces_the_file_and_leaves_nothing_else(self):
        for named, env in [(False, {}), (True, refusing_tmpfile())]:
            for target in ["plain", "new"]:
                with self.subTest(named=named, target=target):
                    run = run_cli(["md5", "abc", "-o", self.path("out", target)], env=env)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    self.assertEqual(self.read(os.path.join("out", target)), MD5_ABC + b"\n")
                    self.assertEqual(sorted(os.listdir(self.path("out"))), sorted({"plain", target}))
                    if target == "new":
                        os.unlink(self.path("out", "new"))


    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the tool as another user")
    def test_a_user_without_privileges_gives_the_unnamed_file_its_name(self):
        # linkat() of /proc/self/fd/N, not AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
        nobody = 65534
        os.chmod(self.dir.name, 0o755)
        os.chown(self.path("out"), nobody, nobody)
        os.chown(self.target, nobody, nobody)

        def drop():
            os.setgid(nobody)
            os.setuid(nobody)

        for target in [self.target, self.path("out", "new")]:
            with self.subTest(target=target):
                run = subprocess.run([CLI, "md5", "abc", "-o", target], capture_output=True, timeout=60,
                                     env=environment(), preexec_fn=drop)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), MD5_ABC + b"\n")
                self.assertEqual(os.stat(target).st_uid, nobody)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["new", "plain"])


class OutOfMemory(Folder):
    @unittest.skipIf(os.environ.get("ZORVANE_SANITIZE"), "a sanitizer needs more address space than the limit")
    def test_running_out_of_memory_has_its_own_exit_status_and_keeps_the_old_output(self):
        self.write("out", b"old\n")
        # A CSV record of 400 MB without a line ending, in 200 MB of address space.
        run = run_shell('ulimit -v 200000 && head -c 400000000 /dev/zero | tr "\\0" x | "$0" md5 --csv --field 1 '
                        '-o "$1"', self.path("out"))
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertEqual(run.stderr, b"zorvane: Out of memory\nzorvane: '%s' is left as it was\n"
                         % self.path("out").encode())
        self.assertEqual(self.read("out"), b"old\n")
        self.assertNoTemporaryFiles()

    @unittest.skipIf(os.environ.get("ZORVANE_SANITIZE"), "a sanitizer needs more address space than the limit")
    def test_a_line_longer_than_memory_streams_through(self):
        # The same 400 MB as one line: read in pieces, it needs no more room than a short one.
        run = run_shell('ulimit -v 200000 && head -c 400000000 /dev/zero | tr "\\0" x | "$0" md5 -o "$1"',
                        self.path("out"))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        digest = hashlib.md5()
        for _ in range(400):
            digest.update(b"x" * 1000000)
        self.assertEqual(self.read("out"), digest.hexdigest().encode() + b"\n")
        self.assertNoTemporaryFiles()


def long_records(seed):
    """Records of 3 KB to 200 KB, which many reads cut: texts (some ending
    with CR, with a zero byte, a newline or a byte that is no UTF-8), and
    for each its hex under the key "K", some of it bad near its end (a byte
    that is no hex digit, an odd count, a partial block) or decrypting to
    bytes a line cannot carry."""
    rng = random.Random(seed)
    letters = b"abcdefghijklmnopqrstuvwxyz0123456789"
    texts = []
    for i in range(24):
        text = bytes(rng.choices(letters, k=rng.randrange(3000, 200000)))
        kind = i % 6
        if kind == 1:
            text += b"\r"
        elif kind == 2:
            text = text[:-5] + b"\xff" + text[-4:]  # no UTF-8, late
        elif kind == 3:
            text = text[:-2] + b"\n" + text[-1:]    # only -z carries it
        texts.append(text)
    env = {"ZORVANE_KEY": "K"}
    hexes = run_cli(["encrypt", "-z"], b"".join(t + b"\0" for t in texts), env).stdout.split(b"\0")[:-1]
    assert len(hexes) == len(texts)
    # The hex of a block of eight zero bytes, which decrypts to zeros.
    zero_block = run_cli(["encrypt"], b"\0" * 8 + b"x\n", env=env).stdout[:16]
    bad_hexes = []
    for i, h in enumerate(hexes):
        kind = i % 8
        if kind == 1:
            h = h[:-3] + b"z" + h[-2:]       # no hex digit, three bytes from the end
        elif kind == 2:
            h = h[:-1]                        # odd: the unpaired digit is dropped, but for --strict
        elif kind == 3:
            h = h[:-6]                        # a partial block
        elif kind == 4:
            h = h + zero_block * 3            # 24 more trailing zeros to drop
        elif kind == 5:
            h = h[:32] + zero_block + h[32:]  # zero bytes inside the text
        elif kind == 6:
            h = h.lower()
        bad_hexes.append(h)
    texts[5] = texts[5] + b"\0"              # a text that encryption refuses
    return texts, bad_hexes


@unittest.skipUnless(os.environ.get("ZORVANE_CLI_STREAMED"), "no tool that streams every long record")
class LongRecords(Folder):
    """A record too long for a batch goes through the stream calls, to an
    output it can cut back or into a temporary file until it is known good:
    the tool that streams every record a read cuts leaves exactly what the
    batches leave, in the output, the messages, the rejects and the status,
    whether the input and output are files or pipes."""

    def run_both(self, args, data, env):
        seen = {}
        with open(self.path("in"), "wb") as f:
            f.write(data)
        for tool in (CLI, os.environ["ZORVANE_CLI_STREAMED"]):
            for source in ("pipe", "file"):
                for target in ("pipe", "file", "-o"):
                    for name in ("reject", "out"):
                        if os.path.exists(self.path(name)):
                            os.remove(self.path(name))
                    given = args + ["--reject", self.path("reject")] + (["-o", self.path("out")] if target == "-o" else [])
                    given += ["-i", self.path("in")] if source == "file" else []
                    stdin = None if source == "file" else data
                    if target == "file":
                        with open(self.path("out"), "wb") as out:
                            run = subprocess.run([tool] + given, input=stdin, env=environment(env), stdout=out,
                                                 stderr=subprocess.PIPE, timeout=120, start_new_session=True)
                    else:
                        run = subprocess.run([tool] + given, input=stdin, env=environment(env),
                                             capture_output=True, timeout=120, start_new_session=True)
                    written = self.read("out") if target != "pipe" and os.path.exists(self.path("out")) else run.stdout
                    rejected = self.read("reject") if os.path.exists(self.path("reject")) else None
                    seen[tool, source, target] = (run.returncode, written, run.stderr, rejected)
        for (tool, source, target), result in seen.items():
            with self.subTest(args=args, source=source, target=target):
                expected = seen[CLI, source, target]
                self.assertEqual(result[0], expected[0])
                self.assertEqual(result[2], expected[2])
                self.assertTrue(result[1] == expected[1], "the output differs")
                self.assertTrue(result[3] == expected[3], "the rejects differ")
        self.assertNoTemporaryFiles()
        return seen[CLI, "pipe", "pipe"]

    def test_streamed_records_leave_what_the_batches_leave(self):
        texts, hexes = long_records(seed=3)
        env = {"ZORVANE_KEY": "K"}
        lines = b"\n".join(t.replace(b"\n", b"n") for t in texts)  # the last without a newline
        zs = b"".join(t.replace(b"\0", b"") + b"\0" for t in texts)
        hex_lines = b"\n".join(hexes) + b"\n"
        hex_zs = b"\0".join(hexes)
        # Each with its status: bad records in all but md5 and encrypt -z (no zero byte to refuse).
        cases = [
            (["md5"], lines, 0),
            (["encrypt", "--keep-going"], lines, 1),
            (["encrypt"], lines, 1),
            (["encrypt", "--crlf", "--keep-going", "--on-error=mark:BAD"], lines.replace(b"\n", b"\r\n"), 1),
            (["encrypt", "-z"], zs, 0),
            (["decrypt", "--keep-going"], hex_lines, 1),
            (["decrypt", "--keep-going", "--strict", "--on-error=skip"], hex_lines, 1),
            (["decrypt", "--keep-going", "--utf8", "--max-errors", "2"], hex_lines, 1),
            (["decrypt", "-z", "--keep-going", "--on-error=mark:BAD"], hex_zs, 1),
            (["decrypt", "--strict"], hex_lines, 1),
        ]
        for args, data, expected in cases:
            status, out, err, _ = self.run_both(args, data, env)
            self.assertEqual(status, expected, (args, err))
        # The texts come back where the hex is whole.
        status, out, err, _ = self.run_both(["decrypt", "-z", "--keep-going"], b"\0".join(
            h for i, h in enumerate(hexes) if i % 8 in (0, 4, 6)), env)
        self.assertEqual(out.split(b"\0")[:-1], [t for i, t in enumerate(texts) if i % 8 in (0, 4, 6)])


class ClosedStreams(Folder):
    """A standard stream closed at start is never the place of a file."""

    def test_messages_do_not_land_in_the_output_when_stderr_is_closed(self):
        self.write("in", HELLO + b"\nzz\n" + SECOND + b"\n")
        run = run_shell('cd "$1" && exec "$0" decrypt --keep-going -i in -o out 2>&-', self.dir.name,
                        env={"ZORVANE_KEY": "K"})
        self.assertEqual(run.returncode, 1)
        self.assertEqual(self.read("out"), b"Hello, World!\n\nsecond\n")

    def test_a_closed_stdout_or_stdin_is_an_error_not_an_empty_stream(self):
        for script, message in [('exec "$0" md5 abc >&-', b"zorvane: cannot write standard output: it was closed\n"),
                                ('exec "$0" md5 <&-', b"zorvane: cannot read standard input: it was closed\n")]:
            with self.subTest(script):
                run = run_shell(script)
                self.assertEqual((run.returncode, run.stderr), (3, message))


class KeyFiles(Folder):
    def test_a_key_file_is_read_up_to_4096_bytes(self):
        for size, status in [(4096, 0), (4097, 3)]:
            with self.subTest(size=size):
                run = run_cli(["encrypt", "--key-file", self.write("key", b"K" * size), "x"])
                self.assertEqual(run.returncode, status, run.stderr)
        self.assertIn(b"is longer than 4096 bytes", run.stderr)

    def test_a_1_gb_key_file_is_refused_without_reading_it(self):
        with open(self.path("huge"), "wb") as f:
            f.truncate(1 << 30)  # sparse: no disk is used
        process = subprocess.Popen([CLI, "encrypt", "--key-file", self.path("huge"), "x"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment(), start_new_session=True)
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        process.stdout.close()
        process.stderr.close()
        self.assertEqual(os.waitstatus_to_exitcode(status), 3)
        self.assertEqual(err, b"zorvane: the key file '%s' is longer than 4096 bytes: it is no key\n"
                         % self.path("huge").encode())
        self.assertLess(usage.ru_maxrss, 64 * 1024, "the key file was read into memory (ru_maxrss in KiB)")


class Prompt(Folder):
    """With no key given, the key is asked for on the terminal, without echo."""

    def spawn(self, args):
        """The tool in a session whose controlling terminal is a new
        pseudo-terminal; its standard streams are pipes."""
        main, child = pty.openpty()
        name = os.ttyname(child)

        def take_the_terminal():
            os.setsid()
            os.close(os.open(name, os.O_RDWR))  # the first terminal a session leader opens is its own
            # As for a command typed at a shell; a test run in the background
            # inherits an ignored SIGINT, which the tool keeps ignored.
            signal.signal(signal.SIGINT, signal.SIG_DFL)

        process = subprocess.Popen([CLI] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment(), preexec_fn=take_the_terminal)
        os.close(child)
        self.addCleanup(os.close, main)
        return process, main

    def read_until(self, main, text):
        seen = b""
        deadline = time.monotonic() + 60
        while text not in seen:
            ready, _, _ = select.select([main], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, f"no {text!r} on the terminal, only {seen!r}")
            try:
                seen += os.read(main, 4096)
            except OSError:  # no one has the terminal open yet
                time.sleep(0.01)
        return seen

    def echo_is_on(self, main):
        return bool(termios.tcgetattr(main)[3] & termios.ECHO)

    def type_key(self, main, prompt, key):
        self.read_until(main, prompt)
        self.assertFalse(self.echo_is_on(main), "echo is on while the key is typed")
        os.write(main, key + b"\n")

    def test_decrypt_asks_once(self):
        process, main = self.spawn(["decrypt", HELLO.decode()])
        self.type_key(main, b"zorvane: key: ", b"K")
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out, err), (0, b"Hello, World!\n", b""))
        self.assertEqual(self.read_until(main, b"\n"), b"\r\n", "the key was echoed, or no newline after it")
        self.assertTrue(self.echo_is_on(main), "echo is not back on")

    def test_encrypt_asks_twice_and_refuses_two_different_keys(self):
        for again, status, out, err in [(b"K", 0, HELLO + b"\n", b""),
                                        (b"L", 2, b"", b"zorvane: the two keys typed differ\n")]:
            with self.subTest(again=again):
                process, main = self.spawn(["encrypt", "Hello, World!"])
                self.type_key(main, b"zorvane: key: ", b"K")
                self.type_key(main, b"zorvane: the key again: ", again)
                result = process.communicate(timeout=60)
                self.assertEqual(process.returncode, status)
                self.assertEqual(result[0], out)
                self.assertTrue(result[1].startswith(err), result[1])

    # A shell's part, in a session whose terminal is argv[1]: the tool
    # (argv[2:]) runs as the foreground job, in a process group of its own
    # that the shell's keeps from being orphaned, so that SIGTSTP stops it.
    JOB_CONTROL = """if True:
        import os, signal, sys
        os.setsid()
        terminal = os.open(sys.argv[1], os.O_RDWR)
        pid = os.fork()
        if pid == 0:
            os.setpgid(0, 0)
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(terminal, os.getpid())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execv(sys.argv[2], sys.argv[2:])
        _, status = os.waitpid(pid, 0)
        sys.exit(os.waitstatus_to_exitcode(status) & 255)
    """

    def test_a_stop_at_the_prompt_gives_the_echo_back_and_a_continue_takes_it_again(self):
        main, child = pty.openpty()
        shell = subprocess.Popen([sys.executable, "-c", self.JOB_CONTROL, os.ttyname(child), CLI, "decrypt",
                                  HELLO.decode()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=environment())
        os.close(child)
        self.addCleanup(os.close, main)
        self.read_until(main, b"zorvane: key: ")
        self.assertFalse(self.echo_is_on(main))
        job = os.tcgetpgrp(main)

        def wait_for(condition, what):
            deadline = time.monotonic() + 60
            while not condition():
                self.assertLess(time.monotonic(), deadline, what)
                time.sleep(0.01)

        def state():
            with open(f"/proc/{job}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]

        os.killpg(job, signal.SIGTSTP)  # Ctrl-Z
        wait_for(lambda: state() == "T", "the tool did not stop")
        self.assertTrue(self.echo_is_on(main), "stopped with the echo off")
        os.killpg(job, signal.SIGCONT)  # fg
        wait_for(lambda: not self.echo_is_on(main), "the echo stayed on after SIGCONT")
        os.write(main, b"K\n")
        out, err = shell.communicate(timeout=60)
        self.assertEqual((shell.returncode, out, err), (0, b"Hello, World!\n", b""))
        self.assertNotIn(b"K", self.read_until(main, b"\n"), "the key was echoed")
        self.assertTrue(self.echo_is_on(main), "echo is not back on")

    def test_an_interrupt_at_the_prompt_gives_the_echo_back(self):
        process, main = self.spawn(["decrypt", HELLO.decode()])
        self.read_until(main, b"zorvane: key: ")
        self.assertFalse(self.echo_is_on(main))
        os.write(main, b"\x03")  # Ctrl-C: SIGINT to the terminal's foreground process group
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertTrue(self.echo_is_on(main), "the terminal was left without echo")


WIPING_KEY = "Sekr1t-Key-4-Wiping"
WIPING_HELLO = b"664320E79EF0BB48564530F819BE1D8C"  # "Hello, World!" under WIPING_KEY


class KeyWiping(unittest.TestCase):
    """Once the round keys are built, the key is gone from what the process
    shows of itself: its command line and its environment."""

    def check_process_forgets(self, args, env, secret=WIPING_KEY.encode()):
        process = subprocess.Popen([CLI] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=environment(env), start_new_session=True)
        try:
            process.stdin.write(b"Hello, World!\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), WIPING_HELLO + b"\n")
            # The first record is done, so the key was read; the process waits for more.
            shown = b""
            for part in ("environ", "cmdline"):
                try:
                    with open(f"/proc/{process.pid}/{part}", "rb") as f:
                        shown += f.read()
                except PermissionError:  # a non-dumpable process's environment: for root only
                    self.assertNotEqual(os.geteuid(), 0)
        finally:
            process.stdin.close()
            process.wait(timeout=60)
            process.stdout.close()
        self.assertIn(b"encrypt", shown)
        self.assertFalse(secret in shown, "the key is still in /proc/PID/environ or cmdline")

    def test_environment(self):
        self.check_process_forgets(["encrypt"], {"ZORVANE_KEY": WIPING_KEY})

    def test_command_line(self):
        self.check_process_forgets(["encrypt", "--key", WIPING_KEY], {})

    def test_hex_key_on_the_command_line(self):
        digits = WIPING_KEY.encode()[:8].hex()  # the same key block
        self.check_process_forgets(["encrypt", "--key-hex=" + digits], {}, digits.encode())


class Hardening(unittest.TestCase):
    """Before any key is read the process is out of core files and of the
    reach of the user's other processes (/proc/PID/mem, environ, a debugger)."""

    def test_no_core_file_and_not_dumpable(self):
        nobody = 65534
        as_other_user = os.geteuid() == 0

        def drop():
            if as_other_user:
                os.setgid(nobody)
                os.setuid(nobody)

        process = subprocess.Popen([CLI, "encrypt"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment({"ZORVANE_KEY": "K"}),
                                   start_new_session=True, preexec_fn=drop)
        try:
            process.stdin.write(b"Hello, World!\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), HELLO + b"\n")
            with open(f"/proc/{process.pid}/limits") as f:
                limits = f.read()
            self.assertRegex(limits, r"Max core file size\s+0\s+0\s")
            if as_other_user:
                # A process that is not dumpable has its /proc files owned by root.
                with open(f"/proc/{process.pid}/status") as f:
                    self.assertRegex(f.read(), rf"\nUid:\s+{nobody}\s")
                for part in ("environ", "mem"):
                    self.assertEqual(os.stat(f"/proc/{process.pid}/{part}").st_uid, 0, part)
            else:
                with self.assertRaises(PermissionError):
                    open(f"/proc/{process.pid}/mem", "rb").close()
        finally:
            process.stdin.close()
            process.wait(timeout=60)
            process.stdout.close()
            process.stderr.close()
        self.assertEqual(process.returncode, 0)


if __name__ == "__main__":
    unittest.main()

"""zorvane.exe under Wine, for what the shared case table cannot show of
Windows: the standard streams byte for byte, names and arguments outside
ASCII, the replacement of an output file, the same-file refusals through
other names of a file, Ctrl+C, the console (the key typed without echo,
the progress line), standard handles that were never given, and the key
gone from what the system shows of the process.

Environment: ZORVANE_EXE (the tool), ZORVANE_WINE_RUN, ZORVANE_WINE_ARCH and
ZORVANE_WINE_PREFIX (wine-tool.sh and its first two arguments), and
ZORVANE_TOOL_HOST (tool_host.exe, a Windows parent for the tool). Expected
cipher texts come from an independent DES (Python's cryptography)."""

import hashlib
import os
import pty
import random
import re
import select
import signal
import stat
import subprocess
import sys
import termios
import time
import unittest

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import folder  # noqa: E402
import full_disk  # noqa: E402

EXE = os.environ["ZORVANE_EXE"]
WINE = [os.environ["ZORVANE_WINE_RUN"], os.environ["ZORVANE_WINE_ARCH"], os.environ["ZORVANE_WINE_PREFIX"]]
HOST = os.environ["ZORVANE_TOOL_HOST"]

# What Ctrl+C ends a console program with; Wine passes on its low byte.
CONTROL_C_EXIT = 0xC000013A


def encrypt_hex(text, key):
    """EncryStrHex: the text zero-padded, DES-ECB under the key zero-padded to 8 bytes and cut there."""
    block_key = (key + b"\0" * 8)[:8]
    padded = text + b"\0" * (-len(text) % 8)
    encryptor = Cipher(algorithms.TripleDES(block_key * 3), modes.ECB()).encryptor()
    return (encryptor.update(padded) + encryptor.finalize()).hex().upper().encode()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(env=None):
    # Wine reads the arguments, the environment and file names as UTF-8.
    base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
    base.update({"LC_ALL": "C.UTF-8"}, **(env or {}))
    return base


def wine(program, *args):
    return WINE + [program, *args]


def run_tool(args, stdin=b"", env=None, cwd=None):
    return subprocess.run(wine(EXE, *args), input=stdin, env=environment(env), cwd=cwd, capture_output=True,
                          timeout=300, start_new_session=True)


def run_host(mode, *args, stdin=b"", env=None, cwd=None):
    """tool_host.exe MODE ARGS..., where the last argument is the tool's own
    arguments, made into a command line for the tool."""
    *fixed, tool_args = args
    command = subprocess.list2cmdline([windows_path(EXE)] + tool_args)
    return subprocess.run(wine(HOST, mode, *fixed, command), input=stdin, env=environment(env), cwd=cwd,
                          capture_output=True, timeout=300, start_new_session=True)


class Folder(folder.Folder):
    """A test with a temporary folder of its own, its working directory."""

    def run_tool(self, args, stdin=b"", env=None):
        return run_tool(args, stdin, env, cwd=self.dir.name)

    def assertNoTemporaryFiles(self, folder=None):
        folder = folder or self.dir.name
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [], "a temporary file is left")


class Streams(Folder):
    """Standard input and output carry bytes: no CRLF translation, no end at Ctrl+Z."""

    def test_every_byte_value_both_ways(self):
        text = bytes(range(1, 256)) * 3  # CR, LF, Ctrl+Z and every byte above 0x7F
        env = {"ZORVANE_KEY": "K"}
        encrypted = self.run_tool(["encrypt", "-z"], text + b"\0", env)
        self.assertEqual((encrypted.returncode, encrypted.stderr), (0, b""))
        self.assertEqual(encrypted.stdout, encrypt_hex(text, b"K") + b"\0")
        for source in ("pipe", "file"):
            with self.subTest(standard_input=source):
                if source == "pipe":
                    decrypted = self.run_tool(["decrypt", "-z"], encrypted.stdout, env)
                else:
                    with open(self.write("cipher", encrypted.stdout), "rb") as f:
                        decrypted = subprocess.run(wine(EXE, "decrypt", "-z"), stdin=f, capture_output=True,
                                                   env=environment(env), cwd=self.dir.name, timeout=300)
                self.assertEqual((decrypted.returncode, decrypted.stderr), (0, b""))
                self.assertEqual(decrypted.stdout, text + b"\0")

    def test_a_stream_of_many_reads_and_writes(self):
        rng = random.Random(20)
        alphabet = bytes(b for b in range(1, 256) if b != 0x0A)
        records = [bytes(rng.choices(alphabet, k=rng.randrange(0, 80))) for _ in range(40_000)]
        data = b"".join(r + b"\n" for r in records)
        self.assertGreater(len(data), 20 * 65536)
        run = self.run_tool(["md5"], data)
        self.assertTrue(any(r.endswith(b"\r") for r in records))
        self.assertEqual((run.returncode, run.stderr),
                         (0, b"zorvane: notice: the records end with CR: for files from Windows, use --crlf\n"))
        self.assertEqual(run.stdout, b"".join(hashlib.md5(r).hexdigest().encode() + b"\n" for r in records))


NAMES = {
    "key": "clé-ключ.txt",          # Latin-1, and Cyrillic, which no Western code page has
    "input": "données €.txt",       # a space, and a character outside Latin-1
    "output": "résultat-😀.hex",    # a character outside the BMP: a surrogate pair in UTF-16
}


class Names(Folder):
    """File names and arguments are read from the wide command line, as UTF-8."""

    def test_files_named_outside_ascii(self):
        self.write(NAMES["key"], b"K\r\n")
        self.write(NAMES["input"], b"Hello, World!\r\nsecond\r\n")
        run = self.run_tool(["encrypt", "--crlf", "--key-file", NAMES["key"], "-i", NAMES["input"],
                             "-o", NAMES["output"]])
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(self.read(NAMES["output"]),
                         encrypt_hex(b"Hello, World!", b"K") + b"\r\n" + encrypt_hex(b"second", b"K") + b"\r\n")
        self.assertNoTemporaryFiles()

    def test_a_message_names_the_file_in_utf8(self):
        run = self.run_tool(["md5", "-i", "нет-😀.txt"])
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stderr, "zorvane: cannot open 'нет-😀.txt': No such file or directory\n".encode())

    def test_texts_and_keys_as_arguments_are_utf8(self):
        key, text = "ключ", "é😀"
        expected = encrypt_hex(text.encode(), key.encode()) + b"\n"
        self.write("key", key.encode())
        for how, args, env in [("key file", ["--key-file", "key"], {}),
                               ("--key", ["--key", key], {}),
                               ("ZORVANE_KEY", [], {"ZORVANE_KEY": key})]:
            with self.subTest(how):
                run = self.run_tool(["encrypt", *args, text], env=env)
                self.assertEqual((run.returncode, run.stdout), (0, expected), run.stderr)
        run = self.run_tool(["md5", text])
        self.assertEqual(run.stdout, hashlib.md5(text.encode()).hexdigest().encode() + b"\n")


class Replacement(Folder):
    """-o FILE is written beside FILE and moved over it only when every record is written."""

    def test_a_failed_run_leaves_the_old_file_and_no_temporary_file(self):
        self.write("key", b"K")
        for what, args, status in [("a bad record", ["decrypt", "--key-file", "key", "-o", "out", "zz"], 1),
                                   ("a missing input", ["md5", "-i", "missing", "-o", "out"], 3),
                                   ("a key that is too long", ["encrypt", "--key-file", "long", "-o", "out", "x"], 3)]:
            with self.subTest(what):
                self.write("long", b"K" * 5000)
                self.write("out", b"the old output\n")
                run = self.run_tool(args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(self.read("out"), b"the old output\n")
                self.assertNoTemporaryFiles()

    def test_a_full_disk_leaves_the_old_output_as_it_was(self):
        full_disk.check_the_old_output_is_left(self, self.run_tool)

    def test_a_symbolic_link_keeps_pointing_to_the_new_file(self):
        os.mkdir(self.path("data"))
        os.mkdir(self.path("links"))
        self.write(os.path.join("data", "real"), b"old\n")
        os.symlink("../data/real", self.path("links", "out"))
        run = self.run_tool(["md5", "abc", "-o", "links\\out"])
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(os.readlink(self.path("links", "out")), "../data/real")
        self.assertEqual(self.read(os.path.join("data", "real")), b"900150983cd24fb0d6963f7d28e17f72\n")
        self.assertNoTemporaryFiles(self.path("data"))
        self.assertNoTemporaryFiles(self.path("links"))

    def test_the_new_file_keeps_the_old_ones_permissions(self):
        # Wine shows a file's permissions as its mode: what others may not
        # read before, they may not read after; a new file gets the default.
        self.write("private", b"old\n")
        os.chmod(self.path("private"), 0o600)
        for name in ("private", "new"):
            run = self.run_tool(["md5", "abc", "-o", name])
            self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("private")).st_mode) & 0o007, 0)
        self.assertNotEqual(stat.S_IMODE(os.stat(self.path("new")).st_mode) & 0o004, 0)

    def test_a_device_is_written_directly(self):
        run = self.run_tool(["md5", "abc", "-o", "NUL"])
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(self.dir.name), [])


class SameFile(Folder):
    """-o and --reject may not name the input or the key file, by any name."""

    def setUp(self):
        super().setUp()
        self.write("data", b"abc\n")
        self.write("key", b"K\n")
        os.link(self.path("data"), self.path("hard-data"))
        os.link(self.path("key"), self.path("hard-key"))
        os.symlink("data", self.path("soft-data"))
        os.mkdir(self.path("sub"))

    def check_refused(self, run, message):
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn(message, run.stderr)
        self.assertEqual((self.read("data"), self.read("key")), (b"abc\n", b"K\n"))
        self.assertNoTemporaryFiles()

    def test_other_names_of_the_input_or_the_key_file(self):
        data = ["md5", "-i", "data", "-o"]
        key = ["encrypt", "--key-file", "key", "-i", "data", "-o"]
        for args, message in [(data + ["DATA"], b"the output 'DATA' is the input"),
                              (data + ["hard-data"], b"the output 'hard-data' is the input"),
                              (data + ["soft-data"], b"the output 'soft-data' is the input"),
                              (data + ["sub\\..\\data"], b"the output 'sub\\..\\data' is the input"),
                              (data + [windows_path(self.path("data"))], b"is the input"),
                              (key + ["hard-key"], b"the output 'hard-key' is the key file"),
                              (key + ["Key"], b"the output 'Key' is the key file"),
                              (["md5", "-i", "data", "--reject", "hard-data"], b"the output 'hard-data' is the input"),
                              (["md5", "abc", "-o", "data", "--reject", "hard-data"],
                               b"--reject and --output name the same file"),
                              (["decrypt", "--key-file", "hard-key", "-i", "key"], b"the key file 'hard-key' is the input")]:
            with self.subTest(args=args):
                self.check_refused(self.run_tool(args), message)

    def test_the_file_on_standard_input(self):
        run = run_host("stdin", windows_path(self.path("data")), ["md5", "-o", "hard-data"], cwd=self.dir.name)
        self.check_refused(run, b"the output 'hard-data' is the input")

    def test_other_names_of_one_new_file(self):
        for other in ["NEW.csv", "sub\\..\\new.csv", ".\\new.csv", windows_path(self.path("new.csv"))]:
            with self.subTest(other=other):
                self.check_refused(self.run_tool(["md5", "abc", "-o", "new.csv", "--reject", other]),
                                   b"--reject and --output name the same file")
                self.assertFalse(os.path.exists(self.path("new.csv")))

    def test_standard_output_that_is_the_input_or_the_key_file(self):
        for args, message in [(["md5", "-i", "hard-data"], b"standard output is the input: the records written"),
                              (["encrypt", "--key-file", "key", "x"], b"standard output is the key file")]:
            with self.subTest(args=args):
                target = "data" if args[0] == "md5" else "key"
                run = run_host("stdout", windows_path(self.path(target)), args, cwd=self.dir.name)
                self.check_refused(run, message)


class Interrupt(Folder):
    def test_ctrl_c_removes_the_temporary_files(self):
        # Wine turns SIGINT into the console's Ctrl+C event.
        self.write("out", b"old\n")
        self.write("bad", b"old bad\n")
        process = subprocess.Popen(wine(EXE, "md5", "-o", "out", "--reject", "bad"), stdin=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.dir.name, env=environment(),
                                   start_new_session=True)
        try:
            process.stdin.write(b"abc\n")
            process.stdin.flush()
            deadline = time.monotonic() + 60
            while len([n for n in os.listdir(self.dir.name) if n.startswith(".")]) < 2:
                self.assertLess(time.monotonic(), deadline, "no temporary files appeared")
                time.sleep(0.01)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=60), CONTROL_C_EXIT & 0xFF)
        finally:
            process.kill()
            process.wait()
            process.stdin.close()
            process.stderr.close()
        self.assertEqual((self.read("out"), self.read("bad")), (b"old\n", b"old bad\n"))
        # The handler marks the open files for deletion; the file goes when
        # its last handle closes, which Wine's server does a moment after the
        # process has ended.
        deadline = time.monotonic() + 10
        while any(n.startswith(".") for n in os.listdir(self.dir.name)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNoTemporaryFiles()


def visible(screen):
    """What a console shows on the terminal Wine draws it on: its escape
    sequences dropped, and the spaces too, which it draws as cursor moves."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|[ \r\n]", b"", screen)


class Console(Folder):
    """The console Wine makes of a terminal: the key typed at CONIN$ without
    echo, Ctrl+C at the prompt, and the progress line."""

    def spawn(self, program, *args):
        """Runs a program whose standard streams are a new terminal, the
        console's; returns it and the terminal."""
        main, child = pty.openpty()
        process = subprocess.Popen(wine(program, *args), stdin=child, stdout=child, stderr=child,
                                   env=environment(), cwd=self.dir.name, start_new_session=True)
        os.close(child)
        self.addCleanup(os.close, main)
        self.addCleanup(process.kill)
        self.screen = b""
        return process, main

    def read_screen(self, main, until=None, seconds=60):
        deadline = time.monotonic() + seconds
        while until is None or until not in visible(self.screen):
            ready, _, _ = select.select([main], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                if until is not None:
                    self.fail(f"no {until!r} on the console, only {visible(self.screen)!r}")
                return
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal closes when the program ends
                chunk = b""
            if not chunk:
                self.assertIsNone(until, f"the console closed before {until!r}")
                return
            self.screen += chunk

    def type(self, main, prompt, text):
        self.read_screen(main, prompt.replace(b" ", b""))
        # Wine's console takes the terminal's input only once a read has
        # begun, when it sets the terminal to raw mode; before that the
        # terminal itself would echo it.
        deadline = time.monotonic() + 60
        while termios.tcgetattr(main)[3] & termios.ICANON:
            self.assertLess(time.monotonic(), deadline, "the console never read the terminal")
            time.sleep(0.01)
        os.write(main, text)

    def host(self, tool_args):
        """tool_host console: the tool on the terminal's console, its output in files."""
        report = self.path("report")
        command = subprocess.list2cmdline([windows_path(EXE)] + tool_args)
        process, main = self.spawn(HOST, "console", windows_path(report), command)
        return process, main, report

    def result(self, process, main, report):
        self.assertEqual(process.wait(timeout=60), 0)
        self.read_screen(main, seconds=1)
        with open(report) as f:
            status, echo = (line.split()[1] for line in f.read().splitlines())
        with open(report + ".stdout", "rb") as out, open(report + ".stderr", "rb") as err:
            return int(status, 16), echo, out.read(), err.read()

    def test_decrypt_asks_once_without_echo(self):
        key = b"Quiet-7"
        process, main, report = self.host(["decrypt", encrypt_hex(b"Hello, World!", key).decode()])
        self.type(main, b"zorvane: key: ", key + b"\r")
        self.assertEqual(self.result(process, main, report), (0, "on", b"Hello, World!\n", b""))
        self.assertNotIn(key, visible(self.screen), "the key was echoed")

    def test_encrypt_asks_twice_and_refuses_two_different_keys(self):
        for again, status, out, err in [(b"Quiet-7", 0, encrypt_hex(b"x", b"Quiet-7") + b"\n", b""),
                                        (b"Other-8", 2, b"", b"zorvane: the two keys typed differ\n")]:
            with self.subTest(again=again):
                process, main, report = self.host(["encrypt", "x"])
                self.type(main, b"zorvane: key: ", b"Quiet-7\r")
                self.type(main, b"zorvane: the key again: ", again + b"\r")
                result = self.result(process, main, report)
                self.assertEqual(result[:3], (status, "on", out))
                self.assertTrue(result[3].startswith(err), result[3])
                self.assertNotIn(b"Quiet", visible(self.screen))

    def test_ctrl_c_at_the_prompt_gives_the_echo_back(self):
        process, main, report = self.host(["decrypt", "00"])
        self.type(main, b"zorvane: key: ", b"\x03")
        self.assertEqual(self.result(process, main, report), (CONTROL_C_EXIT, "on", b"", b""))

    def test_progress_line_on_the_console_only(self):
        self.write("big", (b"x" * 63 + b"\n") * (6 << 14))  # 6 MiB in 98,304 records
        process, main = self.spawn(EXE, "md5", "-i", "big", "-o", "NUL")
        self.read_screen(main, b"zorvane:100%of6MiB,98304records")
        self.assertEqual(process.wait(timeout=60), 0)
        run = self.run_tool(["md5", "-i", "big", "-o", "NUL"])
        self.assertEqual((run.returncode, run.stderr), (0, b""), "a progress line where standard error is no console")


class StandardHandles(Folder):
    """A standard handle that the parent did not give is never read as an empty stream."""

    def test_a_missing_standard_input_or_output_is_an_error(self):
        for missing, args, message in [("out", ["md5", "abc"], b"zorvane: cannot write standard output: it was closed\n"),
                                       ("in", ["md5"], b"zorvane: cannot read standard input: it was closed\n")]:
            with self.subTest(missing=missing):
                run = run_host("closed", missing, args, cwd=self.dir.name)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (3, b"", message))

    def test_messages_go_nowhere_without_standard_error(self):
        self.write("in", encrypt_hex(b"Hello, World!", b"K") + b"\nzz\n")
        run = run_host("closed", "err", ["decrypt", "--keep-going", "-i", "in", "-o", "out"],
                       env={"ZORVANE_KEY": "K"}, cwd=self.dir.name)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(self.read("out"), b"Hello, World!\n\n")


class KeyWiping(unittest.TestCase):
    """Once the round keys are built, the key is gone from what the process
    shows other programs: its command line and its environment."""

    KEY = "Sekr1t-Key-4-Wiping"

    def test_command_line_and_environment(self):
        hello = encrypt_hex(b"Hello, World!", self.KEY.encode())
        digits = self.KEY.encode()[:8].hex()  # the same key block
        for how, args, env in [("--key KEY", ["encrypt", "--key", self.KEY], {}),
                               ("--key=KEY", ["encrypt", "--key=" + self.KEY], {}),
                               ("--key-hex HEX", ["encrypt", "--key-hex", digits], {}),
                               ("ZORVANE_KEY", ["encrypt"], {"ZORVANE_KEY": self.KEY})]:
            with self.subTest(how):
                run = run_host("forget", args, env=env)
                self.assertEqual(run.returncode, 0, run.stderr)
                shown = run.stdout
                self.assertIn(b"first line: " + hello + b"\n", shown)
                self.assertRegex(shown, rb"command line: \S*zorvane\.exe\"? encrypt")
                self.assertNotIn(self.KEY.encode(), shown)
                self.assertNotIn(digits.encode(), shown)
                self.assertNotIn(b"ZORVANE_KEY", shown)


if __name__ == "__main__":
    unittest.main()

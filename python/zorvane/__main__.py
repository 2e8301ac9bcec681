"""python -m zorvane md5|encrypt|decrypt [OPTION...] [TEXT...]: a thin layer
over the package with the zorvane tool's records, options, messages and exit
statuses, for texts given as arguments or records read from standard input.
The records go through the batch calls, a chunk of input at a time."""

import os
import signal
import sys
import warnings

from . import Error, TextCipher, __version__, md5_print_string, md5_print_string_many
from ._zorvane import OUT_OF_MEMORY

EXIT_BAD_RECORDS, EXIT_USAGE, EXIT_IO, EXIT_OUT_OF_MEMORY = 1, 2, 3, 4
COMMANDS = ("md5", "encrypt", "decrypt")
CHUNK = 1 << 20  # bytes read at a time: the records in it go in one batch call
KEY_LIMIT = 4096  # a key file or standard input longer than this is no key

HELP = """\
Usage: python -m zorvane COMMAND [OPTION...] [TEXT...]

The zorvane tool's commands for Python users: md5, encrypt and decrypt, for
TEXT arguments (each one record) or records read from standard input, one per
line or, with -z, one per zero byte. The records, keys, messages and exit
statuses are the tool's: 'zorvane --help' and 'man zorvane' describe them.
MD5 and single DES are legacy algorithms: use them to read and write data in
this format, not for a new security design.

Commands:
  md5 [TEXT...]       the MD5 digest of each text, as 32 lowercase hex digits
  encrypt [TEXT...]   each text zero-padded to whole 8-byte blocks, DES-ECB
                      enciphered under the key, as uppercase hex digits
  decrypt [HEX...]    the texts back from hex digits of either case

Options:
      --key-file FILE  read the key from FILE ("-": standard input, when the
                       records are arguments): its bytes, at most 4096, less
                       one line ending ("\\n" or "\\r\\n") at the end
      --key KEY        the key itself; other users of this machine can see a
                       command line, so a warning is printed
  -z, --null           records end with a zero byte instead of a newline
      --keep-going     write an empty record in place of a bad one and go on
  -h, --help           show this help
      --version        show the version

Environment:
  ZORVANE_KEY          the key, when neither --key-file nor --key is given

Exit status: 0 every record was processed, 1 bad records, 2 wrong usage or
no key, 3 a file could not be read or written (standard output included),
4 out of memory.

Left out (use the zorvane tool for them): --input and --output (redirect
standard input and output instead), the dataset options (--csv and its
fields, --strict, --crlf, --reject, --max-errors, --on-error, md5 --check),
the key prompt on a terminal, the progress line, and the wiping of the key
from this process's memory once the round keys are built, which Python code
cannot promise.
"""

LEFT_OUT = {"input": "-i", "output": "-o"}


class UsageError(Exception):
    pass


class IoError(Exception):
    pass


class Options:
    def __init__(self):
        self.command = None
        self.texts = []
        self.key = None
        self.key_file = None
        self.null = False
        self.keep_going = False
        self.help = False
        self.version = False


def left_out(option):
    return UsageError(f"option '{option}' is not offered by python -m zorvane: "
                      "redirect standard input and output, or use the zorvane tool")


def parse(argv):
    o = Options()
    flags = {"null": "null", "keep-going": "keep_going", "help": "help", "version": "version"}
    short_flags = {"z": "null", "h": "help"}
    i = 0
    options_ended = False

    def operand(word):
        if o.command is not None:
            o.texts.append(os.fsencode(word))
        elif word in COMMANDS:
            o.command = word
        else:
            raise UsageError(f"unknown command '{word}' (md5, encrypt or decrypt)")

    def set_key(value, from_file):
        if o.key is not None or o.key_file is not None:
            raise UsageError("give the key once: --key-file FILE or --key KEY")
        if from_file:
            o.key_file = value
        else:
            o.key = value

    while i < len(argv):
        word = argv[i]
        if options_ended or not word.startswith("-") or word == "-":
            operand(word)
        elif word == "--":
            options_ended = True
        elif word.startswith("--"):
            name, equals, value = word[2:].partition("=")
            if name in ("key-file", "key"):
                if not equals:
                    if i + 1 >= len(argv):
                        raise UsageError(f"option '--{name}' needs a value")
                    i += 1
                    value = argv[i]
                set_key(value, name == "key-file")
            elif name in flags:
                if equals:
                    raise UsageError(f"option '--{name}' takes no value")
                setattr(o, flags[name], True)
            elif name in LEFT_OUT:
                raise left_out("--" + name)
            else:
                raise UsageError(f"unknown option '--{name}'")
        else:
            for letter in word[1:]:
                if "-" + letter in LEFT_OUT.values():
                    raise left_out("-" + letter)
                if letter not in short_flags:
                    raise UsageError(f"unknown option '-{letter}'")
                setattr(o, short_flags[letter], True)
        i += 1
    if o.command is None and not o.help and not o.version:
        raise UsageError("no command given (md5, encrypt or decrypt)")
    if o.command == "md5" and (o.key is not None or o.key_file is not None):
        raise UsageError("md5 takes no key")
    if o.key_file == "-" and not o.texts and not o.help and not o.version:
        raise UsageError("--key-file - reads the key from standard input, which carries the records: "
                         "give them as arguments")
    return o


def say(text):
    """A line on standard error; nothing when it is closed."""
    try:
        os.write(2, text.encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def read_key(fd, what):
    """A key file's bytes, up to the limit, less one line ending."""
    parts, size = [], 0
    while True:
        part = os.read(fd, KEY_LIMIT + 1 - size)
        if not part:
            break
        parts.append(part)
        size += len(part)
        if size > KEY_LIMIT:
            raise IoError(f"{what} is longer than {KEY_LIMIT} bytes: it is no key")
    key = b"".join(parts)
    # One line ending is not part of the key: "\n", or "\r\n" from Windows.
    if key.endswith(b"\n"):
        key = key[:-2] if key.endswith(b"\r\n") else key[:-1]
    return key


def same_file(fd, other):
    a, b = os.fstat(fd), os.fstat(other)
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def load_key(o, streams):
    if o.key_file == "-":
        if not streams.input_open:
            raise IoError("cannot read the key from standard input: it was closed")
        try:
            key = read_key(0, "the key on standard input")
        except OSError as e:
            raise IoError(f"cannot read the key from standard input: {e.strerror}") from None
    elif o.key_file is not None:
        name = f"key file '{o.key_file}'"
        try:
            fd = os.open(o.key_file, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as e:
            raise IoError(f"cannot read {name}: {e.strerror}") from None
        try:
            if not o.texts and streams.input_open and same_file(fd, 0):
                raise UsageError(f"the {name} is the input: the records would be read as the key")
            key = read_key(fd, "the " + name)
        except OSError as e:
            raise IoError(f"cannot read {name}: {e.strerror}") from None
        finally:
            os.close(fd)
    elif o.key is not None:
        say("zorvane: warning: other users of this machine can see a key given with --key; "
            "use --key-file or ZORVANE_KEY\n")
        key = os.fsencode(o.key)
    else:
        key = os.environb.get(b"ZORVANE_KEY")
        if key is None:
            raise UsageError("no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY")
    if len(key) > 8:
        say(f"zorvane: notice: the key has {len(key)} bytes; only its first 8 bytes count\n")
    elif not key:
        say("zorvane: notice: the key is empty, which is 8 zero bytes\n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # the notice above says it the tool's way
        return TextCipher(key)


class Job:
    """One command over a batch of records: the output record of each, or
    None for a bad one, and the message that reports a bad one."""

    def __init__(self, o, cipher):
        self.null = o.null
        self.separator = b"\0" if o.null else b"\n"
        if o.command == "md5":
            self.many = lambda records, errors: md5_print_string_many(records)
            self.one = md5_print_string
        elif o.command == "encrypt":
            self.many, self.one = cipher.encrypt_hex_many, cipher.encrypt_hex
        else:
            self.many, self.one = cipher.decrypt_hex_many, cipher.decrypt_hex
        self.text_results = o.command != "decrypt"
        # A decrypted text that the output cannot carry is never written: cut
        # or split, it would be a wrong record that looks right.
        self.forbidden = None if self.text_results else (b"\0",) if o.null else (b"\n", b"\0")
        self.uncarriable = ("the decrypted text holds a zero byte, which -z records cannot carry" if o.null else
                            "the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)")

    def results(self, records):
        """The output records as bytes, None for the bad ones, and whether
        there are none of those."""
        try:
            results, clean = self.many(records, "raise"), True
        except Error:
            results, clean = self.many(records, "none"), False
        if self.text_results:
            if clean:
                return [r.encode("ascii") for r in results], True
            return [r.encode("ascii") if r is not None else None for r in results], False
        if clean:
            joined = self.separator.join(results)
            clean = joined.count(self.separator) == len(results) - 1 and (self.null or b"\0" not in joined)
        if not clean:
            results = [r if r is not None and not any(f in r for f in self.forbidden) else None for r in results]
        return results, clean

    def problem(self, record):
        """The message of a bad record, and whether it is a plain text that
        holds a zero byte (bytes, not text: a wrong key shows that way)."""
        try:
            plain = self.one(record)
        except Error as e:
            return str(e), False
        return self.uncarriable, b"\0" in plain


def write(data):
    """Writes to standard output, which has no buffer of its own here: a
    batch of records at a time."""
    view = memoryview(data)
    try:
        while view:
            view = view[os.write(1, view):]
    except OSError as e:
        raise IoError(f"cannot write standard output: {e.strerror}") from None


def read_batches(separator):
    """The records of standard input, a list for each chunk read: each record
    ends at the separator, and the last one needs none. A record longer than a
    chunk is joined once, when it ends (linear in its length)."""
    pending = []  # the pieces of a record not ended yet
    while True:
        try:
            chunk = os.read(0, CHUNK)
        except OSError as e:
            raise IoError(f"cannot read standard input: {e.strerror}") from None
        if not chunk:
            break
        records = chunk.split(separator)
        last = records.pop()
        if records:
            if pending:
                pending.append(records[0])
                records[0] = b"".join(pending)
                pending = []
            yield records
        if last:
            pending.append(last)
    if pending:
        yield [b"".join(pending)]


def ends_with_cr(records):
    return any(record.endswith(b"\r") for record in records)


def execute(o, streams):
    # The input first, then the key (which may not be the input), then the output.
    if not o.texts and not streams.input_open:
        raise IoError("cannot read standard input: it was closed")
    cipher = load_key(o, streams) if o.command != "md5" else None
    if not streams.output_open:
        raise IoError("cannot write standard output: it was closed")
    job = Job(o, cipher)
    separator = job.separator
    watch_cr = not o.texts and not o.null  # lines read: a CR at the end of one is noticed
    run = Run()
    for records in ([o.texts] if o.texts else read_batches(separator)):
        results, clean = job.results(records)
        if clean:
            write(separator.join(results) + separator)
            run.count += len(results)
            run.cr = run.cr or (watch_cr and ends_with_cr(records))
            continue
        done = []  # the records before a bad one come first
        for record, result in zip(records, results):
            run.count += 1
            run.cr = run.cr or (watch_cr and record.endswith(b"\r"))
            if result is not None:
                done.append(result)
                continue
            run.bad += 1
            if done:
                write(separator.join(done) + separator)
                done = []
            message, no_text = job.problem(record)
            run.no_text += no_text
            say(f"zorvane: record {run.count}: {message}\n")
            if not o.keep_going:
                return run.end(o, stopped=True)
            done.append(b"")
        if done:
            write(separator.join(done) + separator)
    return run.end(o, stopped=False)


class Run:
    """What the end of a run reports: the count of bad records (with
    --keep-going), the hint that a decryption gave bytes, not text, for most
    of them, and the notice of lines that end with a carriage return."""

    def __init__(self):
        self.count = self.bad = self.no_text = 0
        self.cr = False

    def end(self, o, stopped):
        if self.bad and not stopped:
            say(f"zorvane: {self.bad} of {self.count} records were bad\n")
        if o.command == "decrypt" and self.bad and self.no_text * 2 > self.bad:
            say("zorvane: hint: most records did not decrypt to text: is the key right?\n")
        if self.cr:
            say("zorvane: notice: the records end with CR: for files from Windows, use --crlf\n")
        return EXIT_BAD_RECORDS if self.bad else 0


class Streams:
    """Which standard streams were open at start. A closed one is opened on
    /dev/null, so that no file opened later takes its number (and nothing
    can land in the data), and using it is reported as an error."""

    def __init__(self):
        self.input_open = self.output_open = True
        for fd in (0, 1, 2):
            try:
                os.fstat(fd)
                continue
            except OSError:
                pass
            null = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
            if null != fd:  # the lowest free number is this one, since those below it are open
                os.dup2(null, fd)
                os.close(null)
            if fd == 0:
                self.input_open = False
            elif fd == 1:
                self.output_open = False


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    streams = Streams()
    try:
        o = parse(argv)
        if o.help or o.version:
            if not streams.output_open:
                return EXIT_IO
            try:
                write((HELP if o.help else f"zorvane {__version__}\n").encode())
            except IoError:
                return EXIT_IO  # as the tool: the status alone
            return 0
        return execute(o, streams)
    except UsageError as e:
        say(f"zorvane: {e}\nTry 'python -m zorvane --help' for more information.\n")
        return EXIT_USAGE
    except IoError as e:
        say(f"zorvane: {e}\n")
        return EXIT_IO
    except MemoryError:
        say(f"zorvane: {OUT_OF_MEMORY}\n")
        return EXIT_OUT_OF_MEMORY


if __name__ == "__main__":
    # As the tool: a closed pipe or Ctrl-C ends the process by the signal.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())

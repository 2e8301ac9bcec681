"""python -m zorvane md5|encrypt|decrypt [OPTION...] [TEXT...]: the records,
options, messages and exit statuses of the zorvane tool, for texts given as
arguments or read from standard input."""

import os
import sys

from . import Error, TextCipher, __version__, md5_print_string

EXIT_BAD_RECORDS, EXIT_USAGE, EXIT_IO = 1, 2, 3
COMMANDS = ("md5", "encrypt", "decrypt")

HELP = """\
Usage: python -m zorvane COMMAND [OPTION...] [TEXT...]

MD5 digests and single-DES (ECB) hex cipher texts, byte for byte as the
Zorvane library computes them. Both algorithms are legacy: use them to read
and write data in this format, not for a new security design.

Commands:
  md5 [TEXT...]       the MD5 digest of each text, as 32 lowercase hex digits
  encrypt [TEXT...]   each text zero-padded to whole 8-byte blocks, DES-ECB
                      enciphered under the key, as uppercase hex digits
  decrypt [HEX...]    the texts back from hex digits of either case

With TEXT arguments, each argument is one record; without, the records are
read from standard input. One record is written per record, in order, to
standard output.

Options:
      --key-file FILE  read the key from FILE: its bytes, less one line
                       ending ("\\n" or "\\r\\n") at the end if there is one
      --key KEY        the key itself; other users of this machine can see a
                       command line, so a warning is printed
  -z, --null           records end with a zero byte instead of a newline
      --keep-going     write an empty record in place of a bad one and go on
  -h, --help           show this help
      --version        show the version

Environment:
  ZORVANE_KEY          the key, when neither --key-file nor --key is given

Of a key only the first 8 bytes count; a longer one gets a notice. A bad
record is reported as "zorvane: record N: MESSAGE" and stops the run, unless
--keep-going. Exit status: 0 every record was processed, 1 bad records,
2 wrong usage or no key, 3 a file could not be read or written. The zorvane
tool itself also reads and writes files (--input, --output).
"""


class UsageError(Exception):
    pass


class IoError(Exception):
    pass


class Uncarriable(Exception):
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


def set_key(options, value, from_file):
    if options.key is not None or options.key_file is not None:
        raise UsageError("give the key once: --key-file FILE or --key KEY")
    if from_file:
        options.key_file = value
    else:
        options.key = value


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

    def value_of(shown):
        nonlocal i
        if i + 1 >= len(argv):
            raise UsageError(f"option '{shown}' needs a value")
        i += 1
        return argv[i]

    while i < len(argv):
        word = argv[i]
        if options_ended or not word.startswith("-") or word == "-":
            operand(word)
        elif word == "--":
            options_ended = True
        elif word.startswith("--"):
            name, equals, value = word[2:].partition("=")
            if name in ("key-file", "key"):
                set_key(o, value if equals else value_of("--" + name), name == "key-file")
            elif name in flags:
                if equals:
                    raise UsageError(f"option '--{name}' takes no value")
                setattr(o, flags[name], True)
            else:
                raise UsageError(f"unknown option '--{name}'")
        else:
            for letter in word[1:]:
                if letter not in short_flags:
                    raise UsageError(f"unknown option '-{letter}'")
                setattr(o, short_flags[letter], True)
        i += 1
    if o.command is None and not o.help and not o.version:
        raise UsageError("no command given (md5, encrypt or decrypt)")
    if o.command == "md5" and (o.key is not None or o.key_file is not None):
        raise UsageError("md5 takes no key")
    return o


def load_key(o):
    if o.key_file is not None:
        try:
            with open(o.key_file, "rb") as f:
                key = f.read()
        except OSError as e:
            raise IoError(f"cannot read key file '{o.key_file}': {e.strerror}") from None
        # One line ending is not part of the key: "\n", or "\r\n" from Windows.
        if key.endswith(b"\n"):
            key = key[:-2] if key.endswith(b"\r\n") else key[:-1]
    elif o.key is not None:
        sys.stderr.write("zorvane: warning: other users of this machine can see a key given with --key; "
                         "use --key-file or ZORVANE_KEY\n")
        key = os.fsencode(o.key)
    else:
        key = os.environb.get(b"ZORVANE_KEY")
        if key is None:
            raise UsageError("no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY")
    if len(key) > 8:
        sys.stderr.write(f"zorvane: notice: the key has {len(key)} bytes; only its first 8 bytes count\n")
    return TextCipher(key)


def transform(o, cipher):
    if o.command == "md5":
        return lambda record: md5_print_string(record).encode("ascii")
    if o.command == "encrypt":
        return lambda record: cipher.encrypt_hex(record).encode("ascii")
    forbidden = b"\0" if o.null else b"\n\0"
    message = ("the decrypted text holds a zero byte, which -z records cannot carry" if o.null else
               "the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)")

    def decrypt(record):
        plain = cipher.decrypt_hex(record)
        if any(byte in plain for byte in forbidden):
            raise Uncarriable(message)
        return plain
    return decrypt


def read_records(stream, separator):
    """The records of a byte stream: each ends at the separator; the last
    one needs none."""
    pending = b""
    while True:
        chunk = stream.read1(65536) if hasattr(stream, "read1") else stream.read(65536)
        if not chunk:
            break
        pending += chunk
        *records, pending = pending.split(separator)
        yield from records
    if pending:
        yield pending


def execute(o):
    cipher = load_key(o) if o.command != "md5" else None
    work = transform(o, cipher)
    separator = b"\0" if o.null else b"\n"
    out = sys.stdout.buffer
    records = o.texts if o.texts else read_records(sys.stdin.buffer, separator)
    count = bad = 0
    for record in records:
        count += 1
        try:
            out.write(work(record) + separator)
            continue
        except (Error, Uncarriable) as e:
            message = str(e)
        except MemoryError:
            message = "Out of memory"
        bad += 1
        out.flush()  # the records before it come first
        sys.stderr.write(f"zorvane: record {count}: {message}\n")
        if not o.keep_going:
            break
        out.write(separator)
    out.flush()
    if bad and o.keep_going:
        sys.stderr.write(f"zorvane: {bad} of {count} records were bad\n")
    return EXIT_BAD_RECORDS if bad else 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        o = parse(argv)
        if o.help:
            sys.stdout.write(HELP)
            return 0
        if o.version:
            sys.stdout.write(f"zorvane {__version__}\n")
            return 0
        return execute(o)
    except UsageError as e:
        sys.stderr.write(f"zorvane: {e}\nTry 'python -m zorvane --help' for more information.\n")
        return EXIT_USAGE
    except IoError as e:
        sys.stderr.write(f"zorvane: {e}\n")
        return EXIT_IO
    except OSError as e:
        sys.stderr.write(f"zorvane: cannot write standard output: {e.strerror}\n")
        return EXIT_IO


if __name__ == "__main__":
    sys.exit(main())

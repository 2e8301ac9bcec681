#include "options.hpp"

#include <cstring>

namespace zorvane::cli {

const char kHelp[] = R"(Usage: zorvane COMMAND [OPTION...] [TEXT...]

MD5 digests and single-DES (ECB) hex cipher texts, byte for byte as the
Zorvane library computes them. Both algorithms are legacy: use them to read
and write data in this format, not for a new security design.

Commands:
  md5 [TEXT...]       the MD5 digest of each text, as 32 lowercase hex digits
  encrypt [TEXT...]   each text zero-padded to whole 8-byte blocks, DES-ECB
                      enciphered under the key, as uppercase hex digits
  decrypt [HEX...]    the texts back from hex digits of either case

With TEXT arguments, each argument is one record. Without, the records are
read from standard input (or --input FILE), streamed. Either way one record
is written per record, in order, to standard output (or --output FILE).

Options:
      --key-file FILE  read the key from FILE: its bytes, less one line
                       ending ("\n" or "\r\n") at the end if there is one
      --key KEY        the key itself; other users of this machine can see a
                       command line, so a warning is printed
  -i, --input FILE     read records from FILE ("-": standard input)
  -o, --output FILE    write records to FILE ("-": standard output); it must
                       not be the input file
  -z, --null           records end with a zero byte instead of a newline,
                       for texts that hold newlines
      --keep-going     write an empty record in place of a bad one and go on
  -h, --help           show this help
      --version        show the version

Environment:
  ZORVANE_KEY          the key, when neither --key-file nor --key is given.
                       encrypt and decrypt need a key from one of the three
                       places; the empty key is a key (8 zero bytes).
                       Whatever its source, the key is wiped from this
                       process's memory once its round keys are built.

Records:
  A record is a string of bytes: no character set is applied and nothing but
  the separator is removed (a carriage return before a newline belongs to the
  record). The last record needs no separator; every record written ends with
  one. Of a key only the first 8 bytes count, zero-padded when shorter; a
  longer key gets a notice on standard error (the key is not shown).
  encrypt and md5 take any bytes; encrypt refuses a text that ends with a
  zero byte, which decryption could not give back.
  A decrypted text that the output cannot carry is never written: with lines,
  one that holds a newline or a zero byte; with -z, one that holds a zero
  byte. It is a bad record, reported as such (use -z for texts with newlines).

Bad records:
  A record that cannot be processed is reported on standard error as
  "zorvane: record N: MESSAGE", N counting records from 1 in input order.
  The run stops there, after every record before it has been written; with
  --keep-going an empty record stands in its place, the run goes on, and a
  count of the bad records ends it.

Progress:
  For an --input file over 4 MiB a progress line is shown on standard error
  when it is a terminal.

Exit status:
  0  every record was processed
  1  one or more records were bad
  2  wrong usage (unknown option or command, missing value, no key)
  3  a file could not be opened, read or written (key file, input, output)
)";

namespace {

struct OptionSpec {
    const char* name;  // long name, without "--"
    char letter;       // short name, or 0
    bool takesValue;
    void (*apply)(Options&, char* value);
};

void SetKey(Options& o, char* value, bool fromFile) {
    if (o.key != nullptr || o.keyFile) {
        throw UsageError("give the key once: --key-file FILE or --key KEY");
    }
    if (fromFile) {
        o.keyFile = value;
    } else {
        o.key = value;
    }
}

constexpr OptionSpec kOptions[] = {
    {"key-file", 0, true, [](Options& o, char* v) { SetKey(o, v, true); }},
    {"key", 0, true, [](Options& o, char* v) { SetKey(o, v, false); }},
    {"input", 'i', true, [](Options& o, char* v) { o.input = v; }},
    {"output", 'o', true, [](Options& o, char* v) { o.output = v; }},
    {"null", 'z', false, [](Options& o, char*) { o.null = true; }},
    {"keep-going", 0, false, [](Options& o, char*) { o.keepGoing = true; }},
    {"help", 'h', false, [](Options& o, char*) { o.help = true; }},
    {"version", 0, false, [](Options& o, char*) { o.version = true; }},
};

const OptionSpec& FindLong(std::string_view name) {
    for (const auto& option : kOptions) {
        if (name == option.name) {
            return option;
        }
    }
    throw UsageError("unknown option '--" + std::string(name) + "'");
}

const OptionSpec& FindShort(char letter) {
    for (const auto& option : kOptions) {
        if (option.letter != 0 && option.letter == letter) {
            return option;
        }
    }
    throw UsageError(std::string("unknown option '-") + letter + "'");
}

Command ParseCommand(std::string_view word) {
    if (word == "md5") return Command::Md5;
    if (word == "encrypt") return Command::Encrypt;
    if (word == "decrypt") return Command::Decrypt;
    throw UsageError("unknown command '" + std::string(word) + "' (md5, encrypt or decrypt)");
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    bool haveCommand = false;
    bool optionsEnded = false;
    auto operand = [&](char* word) {
        if (haveCommand) {
            o.texts.emplace_back(word);
        } else {
            o.command = ParseCommand(word);
            haveCommand = true;
        }
    };
    // The value of an option that takes one: the rest of this word, or the next word.
    auto valueOf = [&](int& i, char* rest, const std::string& shown) -> char* {
        if (rest != nullptr) {
            return rest;
        }
        if (i + 1 >= argc) {
            throw UsageError("option '" + shown + "' needs a value");
        }
        return argv[++i];
    };

    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (optionsEnded || word[0] != '-' || word[1] == '\0') {
            operand(word);
        } else if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
        } else if (word[1] == '-') {
            char* name = word + 2;
            char* equals = std::strchr(name, '=');
            const std::string_view shownName =
                equals ? std::string_view(name, static_cast<std::size_t>(equals - name)) : std::string_view(name);
            const OptionSpec& option = FindLong(shownName);
            if (!option.takesValue && equals != nullptr) {
                throw UsageError("option '--" + std::string(option.name) + "' takes no value");
            }
            option.apply(o, option.takesValue ? valueOf(i, equals ? equals + 1 : nullptr, "--" + std::string(option.name))
                                          : nullptr);
        } else {
            for (char* p = word + 1; *p != '\0'; ++p) {
                const OptionSpec& option = FindShort(*p);
                if (option.takesValue) {
                    option.apply(o, valueOf(i, p[1] != '\0' ? p + 1 : nullptr, std::string("-") + *p));
                    break;
                }
                option.apply(o, nullptr);
            }
        }
    }
    if (!haveCommand && !o.help && !o.version) {
        throw UsageError("no command given (md5, encrypt or decrypt)");
    }
    if (o.command == Command::Md5 && (o.key != nullptr || o.keyFile)) {
        throw UsageError("md5 takes no key");
    }
    if (!o.texts.empty() && o.input) {
        throw UsageError("give TEXT arguments or --input, not both");
    }
    return o;
}

}  // namespace zorvane::cli

#include "options.hpp"

#include <charconv>
#include <cstring>

namespace zorvane::cli {

const char kHelp[] = R"(Usage: zorvane COMMAND [OPTION...] [TEXT...]

MD5 digests and single-DES (ECB) hex cipher texts, byte for byte as the
Zorvane library computes them. Both algorithms are legacy: use them to read
and write data in this format, not for a new security design.

Commands:
  md5 [TEXT...]       the MD5 digest of each text, as 32 lowercase hex digits.
                      It digests texts, not files: "zorvane md5 FILE" gives
                      the digest of the name. For the digest of a file's
                      contents use md5sum(1).
  md5 --check         report the records whose stored digest does not match
  encrypt [TEXT...]   each text zero-padded to whole 8-byte blocks, DES-ECB
                      enciphered under the key, as uppercase hex digits
  decrypt [HEX...]    the texts back from hex digits of either case

With TEXT arguments, each argument is one record. Without, the records are
read from standard input (or --input FILE), streamed. Either way one record
is written per record, in order, to standard output (or --output FILE).

Options:
      --key-file FILE  read the key from FILE ("-": standard input, when the
                       records come from --input or the arguments): its
                       bytes, at most 4096, less one line ending ("\n" or
                       "\r\n") at the end if there is one
      --key KEY        the key itself; other users of this machine can see a
                       command line, so a warning is printed
      --key-hex HEX    the key block in hex digits of either case: 16, or
                       fewer (an even count) for a shorter key, zero-padded;
                       for key bytes that cannot be typed. Warned as --key is
      --key-format FORMAT  with --key-file: "bytes" (the default) or "hex"
                       (the file holds the key as --key-hex takes it)
  -i, --input FILE     read records from FILE ("-": standard input)
  -o, --output FILE    write records to FILE ("-": standard output), replacing
                       it only once every record is written (see Output)
  -z, --null           records end with a zero byte instead of a newline,
                       for texts that hold newlines
      --crlf           records end with CRLF (files from Windows): a carriage
                       return before a newline read is dropped, and each
                       record written ends with CRLF
      --strict         decrypt: refuse a hex text that is not whole blocks of
                       hex digits (see Records)
      --utf8           decrypt: a plain text that is not valid UTF-8 is a bad
                       record ("not valid UTF-8 at byte N", N from 1)
      --keep-going     go on after a bad record (see Bad records)
      --on-error=WHAT  with --keep-going, what stands in the output for a bad
                       record: "empty" (the default), "skip" (nothing), or
                       "mark:TEXT" (TEXT)
      --max-errors N   show the first N bad records on standard error, then
                       only count them
      --reject FILE    write each bad record to FILE, as it came
  -j, --jobs N         do the records on N threads (default: one for each
                       processor the process may use; 1: on the thread that
                       reads them). The output, its order and every message
                       are the same for every N
  -h, --help           show this help
      --version        show the version

CSV:
      --csv            records are CSV (RFC 4180); only the chosen fields are
                       transformed, every other byte is written as it came
      --field N|NAME   a field to transform: its number, from 1, or with
                       --header its name; may be given more than once
      --header         the first record names the fields; it is written
                       first, unchanged (to --reject too) but for the names
                       of --as and --append
      --as NAME        with --header, the header name of a --field's result:
                       one --as for each --field, in the same order
      --append         write each result as a new field after the last, in
                       --field order, and keep the field as it came; with
                       --header and no --as the new field is named after its
                       field with "_md5", "_hex" (encrypt) or "_text" (decrypt)
      --delimiter C    the byte between fields (default ","; "\t" for a tab)
  A field that begins with a quote is quoted: a doubled quote in it stands
  for one, and it may hold delimiters and line breaks. A quote anywhere else
  is an ordinary character, as Python's csv module reads it. A record ends at
  a line break outside quotes, LF or CRLF, and keeps its own. A new field is
  quoted only when it must be: when it holds the delimiter, a quote or a line
  break, or is the record's only field and empty. An empty line (nothing
  before its line break) is no record: it is written as it came, and is not
  counted or numbered. A UTF-8 byte-order mark at the start of the input is
  written as it came and is no part of the first field, so that the header
  name after it matches.

Checking digests:
      --check          with md5: read records of a text and its stored digest;
                       nothing is shown for a record that matches. With
                       --output the records that match are written there as
                       they came (in CSV after the header), with --reject the
                       others
      --check-field N|NAME  with --csv, the field that holds the digest
                       (--field names the text)
      --status         with --check: show nothing, not even the count; the
                       exit status tells (as md5sum --status)
      --quiet          with --check: no line for a record that matches, which
                       is always so (as md5sum --quiet)
  Without --csv a record is a digest as md5sum writes it, 32 hex digits of
  either case, then two spaces and the text, to the end of the record (-z for
  texts with newlines; no "*" marker, no escapes). A mismatch is reported as
  "zorvane: record N: digest does not match", a record of another form as
  "zorvane: record N: not a digest line"; both count. The run ends with
  "zorvane: N of M digests did not match", and the exit status is 1 when N is
  not 0.

Keys:
  encrypt and decrypt need a key: from --key-file, --key, --key-hex or
  ZORVANE_KEY (only one of the options); with none of them, it is asked for
  on the terminal without echo (for encrypt, twice), when there is a
  terminal. Of a key only the first 8 bytes count,
  zero-padded when shorter; a longer key gets a notice on standard error, and
  so does an empty one (8 zero bytes). The key is never shown, and whatever
  its source it is wiped from this process's memory once its round keys are
  built. The key file may not be the input, nor an --output or --reject FILE,
  nor standard output; --key-file - may not be the file that --input names.
  Before any key is read the tool makes itself non-dumpable and sets its
  core file size limit to 0, so that no core file, debugger or /proc/PID/mem
  of another process of the user can show a key (on Windows: no error dialog
  and no crash dump).

Records:
  A record is a string of bytes: no character set is applied and nothing but
  the separator is removed (without --crlf a carriage return before a newline
  belongs to the record, and when a line read ends with one the run ends with
  the notice "the records end with CR: for files from Windows, use --crlf",
  once). The last record needs no separator; every record
  written ends with one. encrypt and md5 take any bytes; encrypt refuses a
  text that ends with a zero byte, which decryption could not give back.
  decrypt forgives an odd last character and a partial last block, as the
  format does; with --strict each is a bad record, and so is any byte that is
  no hex digit (a space, a carriage return: use --crlf for files from
  Windows). A decrypted text that the output cannot carry is never written:
  in a line one that holds a newline or a zero byte, in a -z record or a CSV
  field one that holds a zero byte. It is a bad record (use -z or --csv for
  texts with newlines). A wrong key gives other bytes without a failure;
  when most bad records of a decrypt run are plain texts with a zero byte
  (or, with --utf8, not UTF-8), the run ends with the hint "most records did
  not decrypt to text: is the key right?".

Bad records:
  A record that cannot be processed is reported on standard error as
  "zorvane: record N: MESSAGE", N counting records from 1 in input order (in
  CSV after the header, and "record N (line L): " where a record does not
  begin on line N). The run stops there, after every record before it has
  been written. With --keep-going it goes on: the stand-in of --on-error
  takes the record's place (in CSV the field's; "skip" drops the whole
  record), and a count of the bad records ends the run. --reject FILE gets
  each bad record as it came, with its separator (in CSV the header first).

Output:
  An --output or --reject FILE that is a regular file, or does not exist yet,
  is written to a temporary file in its directory (for a symbolic link, the
  directory of the file it points to). That file replaces FILE only when the
  run has written every record, with --keep-going too; otherwise FILE stays
  as it was and the temporary file is removed. On Linux the temporary file
  has no name until then (O_TMPFILE), so that nothing is left of it however
  the run ends, SIGKILL included; where the file system has no such files it
  is ".FILE.XXXXXX", removed on every ending signal that can be caught. A
  file size limit (ulimit -f) is a write error. The new file keeps the old
  one's mode, and when run as root its owner. A directory that cannot take
  the temporary file is an error before any input is read. Anything else
  (/dev/null, a device, a pipe) is written directly. FILE may not be the
  input or the key file, and --output and --reject may not name one file,
  also when it does not exist yet (links followed). Standard output may not
  be the input or the key file, as cat(1) refuses it.

Progress:
  For an --input file over 4 MiB a progress line is shown on standard error
  when it is a terminal.

Exit status:
  0  every record was processed (with --check: every digest matched)
  1  one or more records were bad (with --check: did not match)
  2  wrong usage (unknown option or command, missing value, no key)
  3  a file could not be opened, read or written (key file, input, output)
  4  out of memory
  After 1 (unless --keep-going), 3 and 4 an --output or --reject FILE stays
  as it was.

Environment:
  ZORVANE_KEY          the key, when neither --key-file nor --key is given;
                       set but empty, it is the empty key

Examples:
  Encrypt the email field of a CSV export; bad rows go to a file of their own:
    $ zorvane encrypt --csv --header --field email --keep-going --on-error=skip --reject bad.csv --key-file key.txt -i users.csv -o users.enc.csv
  Decrypt it back, refusing a cipher text that is not whole blocks:
    $ zorvane decrypt --csv --header --field email --strict --key-file key.txt -i users.enc.csv
  Verify stored digests, in lines of a digest and a text, or in CSV fields:
    $ zorvane md5 --check -i digests.txt
    $ zorvane md5 --check --csv --header --field login --check-field digest -i users.csv
  Split stored digests into those that match and the others, silently:
    $ zorvane md5 --check --status -i digests.txt -o good.txt --reject bad.txt
  Decrypt a hex column beside itself under a new name, with a key in hex:
    $ zorvane decrypt --csv --header --field email_hex --append --as email --utf8 --key-file key.hex --key-format hex -i users.enc.csv
)";

namespace {

// What the parser knows beyond Options, for the checks at the end.
struct Seen {
    bool delimiter = false;
    bool onError = false;
    bool keyFormat = false;
};

struct OptionSpec {
    const char* name;  // long name, without "--"
    char letter;       // short name, or 0
    bool takesValue;
    void (*apply)(Options&, Seen&, char* value);
};

enum class KeyOption { File, Text, Hex };

void SetKey(Options& o, char* value, KeyOption which) {
    if (o.keyHex != nullptr || (which == KeyOption::Hex && (o.key != nullptr || o.keyFile))) {
        throw UsageError("give the key once: --key-file FILE, --key KEY or --key-hex HEX");
    }
    if (o.key != nullptr || o.keyFile) {
        throw UsageError("give the key once: --key-file FILE or --key KEY");
    }
    switch (which) {
        case KeyOption::File:
            o.keyFile = value;
            break;
        case KeyOption::Text:
            o.key = value;
            break;
        case KeyOption::Hex:
            o.keyHex = value;
            break;
    }
}

void SetKeyFormat(Options& o, Seen& seen, std::string_view value) {
    seen.keyFormat = true;
    if (value == "hex") {
        o.keyFileHex = true;
    } else if (value == "bytes") {
        o.keyFileHex = false;
    } else {
        throw UsageError("option '--key-format' takes bytes or hex, not '" + std::string(value) + "'");
    }
}

FieldName ParseField(const char* option, std::string_view value) {
    if (value.empty()) {
        throw UsageError(std::string("option '") + option + "' needs a field number or name");
    }
    FieldName field{std::string(value)};
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), field.number);
        if (error != std::errc() || end != value.data() + value.size() || field.number == 0) {
            throw UsageError(std::string("option '") + option + "': fields are numbered from 1, not '" +
                             std::string(value) + "'");
        }
    }
    return field;
}

void SetOnError(Options& o, Seen& seen, std::string_view value) {
    seen.onError = true;
    if (value == "empty") {
        o.standIn = StandIn::Empty;
    } else if (value == "skip") {
        o.standIn = StandIn::Skip;
    } else if (value.substr(0, 5) == "mark:") {
        o.standIn = StandIn::Mark;
        o.mark = value.substr(5);
    } else {
        throw UsageError("option '--on-error' takes empty, skip or mark:TEXT, not '" + std::string(value) + "'");
    }
}

void SetMaxErrors(Options& o, std::string_view value) {
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        throw UsageError("option '--max-errors' takes a number, not '" + std::string(value) + "'");
    }
    o.maxErrors = n;
}

void SetJobs(Options& o, std::string_view value) {
    unsigned n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || n == 0 || n > kMaxJobs) {
        throw UsageError("option '--jobs' takes a number of threads from 1 to " + std::to_string(kMaxJobs) +
                         ", not '" + std::string(value) + "'");
    }
    o.jobs = n;
}

void SetDelimiter(Options& o, Seen& seen, std::string_view value) {
    seen.delimiter = true;
    if (value == "\\t") {
        value = "\t";
    }
    if (value.size() != 1 || value[0] == '"' || value[0] == '\n' || value[0] == '\r') {
        throw UsageError("option '--delimiter' takes one byte, not a quote or a line break");
    }
    o.delimiter = value[0];
}

constexpr OptionSpec kOptions[] = {
    {"key-file", 0, true, [](Options& o, Seen&, char* v) { SetKey(o, v, KeyOption::File); }},
    {"key", 0, true, [](Options& o, Seen&, char* v) { SetKey(o, v, KeyOption::Text); }},
    {"key-hex", 0, true, [](Options& o, Seen&, char* v) { SetKey(o, v, KeyOption::Hex); }},
    {"key-format", 0, true, [](Options& o, Seen& s, char* v) { SetKeyFormat(o, s, v); }},
    {"input", 'i', true, [](Options& o, Seen&, char* v) { o.input = v; }},
    {"output", 'o', true, [](Options& o, Seen&, char* v) { o.output = v; }},
    {"reject", 0, true, [](Options& o, Seen&, char* v) { o.reject = v; }},
    {"null", 'z', false, [](Options& o, Seen&, char*) { o.null = true; }},
    {"crlf", 0, false, [](Options& o, Seen&, char*) { o.crlf = true; }},
    {"strict", 0, false, [](Options& o, Seen&, char*) { o.strict = true; }},
    {"utf8", 0, false, [](Options& o, Seen&, char*) { o.utf8 = true; }},
    {"keep-going", 0, false, [](Options& o, Seen&, char*) { o.keepGoing = true; }},
    {"on-error", 0, true, [](Options& o, Seen& s, char* v) { SetOnError(o, s, v); }},
    {"max-errors", 0, true, [](Options& o, Seen&, char* v) { SetMaxErrors(o, v); }},
    {"check", 0, false, [](Options& o, Seen&, char*) { o.check = true; }},
    {"status", 0, false, [](Options& o, Seen&, char*) { o.status = true; }},
    {"quiet", 0, false, [](Options& o, Seen&, char*) { o.quiet = true; }},
    {"csv", 0, false, [](Options& o, Seen&, char*) { o.csv = true; }},
    {"header", 0, false, [](Options& o, Seen&, char*) { o.header = true; }},
    {"delimiter", 0, true, [](Options& o, Seen& s, char* v) { SetDelimiter(o, s, v); }},
    {"field", 0, true, [](Options& o, Seen&, char* v) { o.fields.push_back(ParseField("--field", v)); }},
    {"as", 0, true, [](Options& o, Seen&, char* v) { o.as.emplace_back(v); }},
    {"append", 0, false, [](Options& o, Seen&, char*) { o.append = true; }},
    {"check-field", 0, true,
     [](Options& o, Seen&, char* v) {
         if (o.checkField) throw UsageError("give --check-field once");
         o.checkField = ParseField("--check-field", v);
     }},
    {"jobs", 'j', true, [](Options& o, Seen&, char* v) { SetJobs(o, v); }},
    {"help", 'h', false, [](Options& o, Seen&, char*) { o.help = true; }},
    {"version", 0, false, [](Options& o, Seen&, char*) { o.version = true; }},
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

// The combinations that make no sense, refused before anything is read.
void CheckCombinations(const Options& o, const Seen& seen) {
    auto refuse = [](const char* why) { throw UsageError(why); };
    if (o.command == Command::Md5 && (o.key != nullptr || o.keyFile || o.keyHex != nullptr)) refuse("md5 takes no key");
    if (seen.keyFormat && !o.keyFile) refuse("--key-format is for --key-file");
    if (!o.texts.empty() && o.input) refuse("give TEXT arguments or --input, not both");
    if (o.check && o.command != Command::Md5) refuse("--check is for md5");
    if (o.strict && o.command != Command::Decrypt) refuse("--strict is for decrypt");
    if (o.utf8 && o.command != Command::Decrypt) refuse("--utf8 is for decrypt");
    if (o.null && (o.csv || o.crlf)) refuse("-z does not go with --csv or --crlf");
    if (!o.csv && (!o.fields.empty() || o.checkField || o.header || seen.delimiter)) {
        refuse("--field, --check-field, --header and --delimiter need --csv");
    }
    if (!o.csv && (!o.as.empty() || o.append)) refuse("--as and --append need --csv");
    if (o.check && (!o.as.empty() || o.append)) refuse("md5 --check writes no new fields: --as and --append have no use");
    if (!o.as.empty() && !o.header) refuse("--as names a field in the header: it needs --header");
    if (!o.as.empty() && o.as.size() != o.fields.size()) refuse("give one --as for each --field, in the same order");
    if (o.csv && !o.texts.empty()) refuse("--csv reads its records from standard input or --input, not arguments");
    if (o.csv && o.fields.empty()) refuse("--csv needs --field N or --field NAME");
    if (o.checkField && !o.check) refuse("--check-field needs --check");
    if (o.check && o.csv && (o.fields.size() != 1 || !o.checkField)) {
        refuse("md5 --check --csv needs one --field (the text) and --check-field (the digest)");
    }
    if ((o.status || o.quiet) && !o.check) refuse("--status and --quiet are for md5 --check");
    if (o.check && (o.keepGoing || seen.onError)) refuse("md5 --check reads every record: --keep-going and --on-error have no use");
    if (seen.onError && !o.keepGoing) refuse("--on-error needs --keep-going");
    if (o.reject && (o.reject->empty() || *o.reject == "-")) refuse("--reject needs a file, not standard output");
    if (o.standIn == StandIn::Mark && !o.csv && o.mark.find('\n') != std::string::npos) {
        refuse("the mark of --on-error may not hold a newline");
    }
    std::vector<const FieldName*> named;
    for (const FieldName& f : o.fields) named.push_back(&f);
    if (o.checkField) named.push_back(&*o.checkField);
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (named[i]->number == 0 && !o.header) {
            throw UsageError("field '" + named[i]->given + "' is a name: that needs --header");
        }
        for (std::size_t j = 0; j < i; ++j) {
            const bool same = named[i]->number != 0 ? named[i]->number == named[j]->number
                                                    : named[j]->number == 0 && named[i]->given == named[j]->given;
            if (same) {
                throw UsageError("field '" + named[i]->given + "' is given twice");
            }
        }
    }
    if (o.NeedsKey() && o.keyFile && *o.keyFile == "-" && o.InputIsStandardInput()) {
        refuse("--key-file - reads the key from standard input, which carries the records: "
               "give them with --input or as arguments");
    }
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    Seen seen;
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
            option.apply(o, seen,
                         option.takesValue ? valueOf(i, equals ? equals + 1 : nullptr, "--" + std::string(option.name))
                                           : nullptr);
        } else {
            for (char* p = word + 1; *p != '\0'; ++p) {
                const OptionSpec& option = FindShort(*p);
                if (option.takesValue) {
                    option.apply(o, seen, valueOf(i, p[1] != '\0' ? p + 1 : nullptr, std::string("-") + *p));
                    break;
                }
                option.apply(o, seen, nullptr);
            }
        }
    }
    if (o.help || o.version) {
        return o;
    }
    if (!haveCommand) {
        throw UsageError("no command given (md5, encrypt or decrypt)");
    }
    CheckCombinations(o, seen);
    return o;
}

}  // namespace zorvane::cli

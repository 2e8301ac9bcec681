// The command line of zorvane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace zorvane::cli {

enum class Command { Md5, Encrypt, Decrypt };

// What stands in the output for a bad record (with --keep-going).
enum class StandIn { Empty, Skip, Mark };

// A CSV field as --field or --check-field names it: by its number (from 1)
// or by its name in the header.
struct FieldName {
    std::string given;       // as on the command line
    std::size_t number = 0;  // 0 when named
};

struct Options {
    bool help = false;
    bool version = false;
    Command command = Command::Md5;
    std::vector<std::string_view> texts;  // the TEXT/HEX arguments, in order
    std::optional<std::string> keyFile;   // "-": standard input
    char* key = nullptr;                  // the --key argument inside argv, wiped once read
    char* keyHex = nullptr;               // the --key-hex argument inside argv, wiped once read
    bool keyFileHex = false;              // --key-format hex: the key file holds hex digits
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> reject;
    bool null = false;
    bool crlf = false;
    bool keepGoing = false;
    StandIn standIn = StandIn::Empty;
    std::string mark;                      // with StandIn::Mark
    std::optional<std::uint64_t> maxErrors;  // messages shown; none: all
    bool strict = false;
    bool utf8 = false;  // decrypt: a plain text that is not UTF-8 is a bad record
    bool check = false;
    bool status = false;  // md5 --check: no messages, only the exit status
    bool quiet = false;   // md5 --check: no line for a record that matched (as always)
    bool csv = false;
    bool header = false;
    char delimiter = ',';
    std::vector<FieldName> fields;
    std::vector<std::string> as;  // --as: the header name of each --field's result, in order
    bool append = false;          // --append: each result a new field after the last
    std::optional<FieldName> checkField;
    unsigned jobs = 0;  // -j: threads that do the records; 0: one for each usable processor

    bool StreamsInput() const noexcept { return texts.empty(); }
    bool InputIsStandardInput() const noexcept { return texts.empty() && (!input || *input == "-"); }
    bool NeedsKey() const noexcept { return command != Command::Md5; }
};

// The most threads -j takes.
inline constexpr unsigned kMaxJobs = 1024;

// Parses argv; throws UsageError. Options may stand before or after the
// command and its texts; "--" ends the options.
Options ParseOptions(int argc, char** argv);

extern const char kHelp[];

}  // namespace zorvane::cli

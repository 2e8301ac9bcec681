// The command line of zorvane.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::cli {

enum class Command { Md5, Encrypt, Decrypt };

// The command line is wrong; what() says how.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    bool version = false;
    Command command = Command::Md5;
    std::vector<std::string_view> texts;  // the TEXT/HEX arguments, in order
    std::optional<std::string> keyFile;
    char* key = nullptr;  // the --key argument inside argv, wiped once read
    std::optional<std::string> input;
    std::optional<std::string> output;
    bool null = false;
    bool keepGoing = false;
};

// Parses argv; throws UsageError. Options may stand before or after the
// command and its texts; "--" ends the options.
Options ParseOptions(int argc, char** argv);

extern const char kHelp[];

}  // namespace zorvane::cli

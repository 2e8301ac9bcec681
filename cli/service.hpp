// The one text service a run applies to every record or field, through the
// core API, into buffers that are reused from record to record.
#pragma once

#include <string_view>

#include <zorvane/core.h>

#include "buffer.hpp"
#include "options.hpp"

namespace zorvane::cli {

// Where a decrypted text goes, which decides the bytes it may not hold.
enum class Carrier {
    Line,           // a record that ends at a newline: no newline, no zero byte
    NullTerminated, // a -z record: no zero byte
    CsvField,       // a field, quoted where needed: no zero byte
};

class TextService {
public:
    // `cipher` is the run's key (not used by md5); `strict` refuses every hex
    // text that is not well formed (decrypt).
    TextService(Command command, const zorvane_cipher* cipher, bool strict, Carrier carrier) noexcept
        : command_(command), cipher_(cipher), strict_(strict), carrier_(carrier) {}

    // The result for `text` in `out`; or, for a bad text, its message
    // (valid until the next call) with `out` empty. Throws std::bad_alloc.
    const char* Apply(std::string_view text, Buffer& out);

    // Decrypted texts are wiped from `out` once written.
    bool ResultIsSecret() const noexcept { return command_ == Command::Decrypt; }

private:
    const char* Decrypt(std::string_view hex, Buffer& out);

    Command command_;
    const zorvane_cipher* cipher_;
    bool strict_;
    Carrier carrier_;
    char problem_[ZORVANE_HEX_PROBLEM_SIZE] = {};
};

// Whether a stored digest (32 hex digits of either case) is the MD5 of the
// text; false also when `digest` is no digest. `valid` tells which.
bool DigestMatches(std::string_view text, std::string_view digest, bool& valid) noexcept;

}  // namespace zorvane::cli

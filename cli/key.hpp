// Where encrypt and decrypt get their key: --key-file (a file, or "-" for
// standard input), --key, ZORVANE_KEY, or else the terminal.
#pragma once

#include <memory>

#include <zorvane/core.h>

#include "buffer.hpp"
#include "options.hpp"
#include "platform.hpp"

namespace zorvane::cli {

struct CipherFree {
    void operator()(zorvane_cipher* cipher) const noexcept { zorvane_cipher_free(cipher); }
};
using Cipher = std::unique_ptr<zorvane_cipher, CipherFree>;

class KeySource {
public:
    // The most bytes a key file (or standard input) may hold.
    static constexpr std::size_t kLimit = 4096;

    // Reads the key the options name, except one still to be typed, so that
    // a missing or unreadable key is reported before an output file is
    // touched. `input` is the file the records come from; the key may not
    // come from it. Throws UsageError (no key, the key file is the input)
    // or IoError.
    KeySource(const Options& options, const platform::FileId& input);

    // The file the key was read from, for the output files to keep clear of.
    const platform::FileId& File() const noexcept { return file_; }

    // The round keys: asks for the key on the terminal if it is to be typed,
    // gives notice of an empty key or one over 8 bytes (never showing it), and
    // wipes every copy of the key's bytes that this process holds. Throws
    // std::bad_alloc, UsageError (two typed keys differ) or IoError.
    Cipher MakeCipher(Command command);

private:
    Buffer key_;
    platform::FileId file_;
    std::unique_ptr<platform::Terminal> terminal_;
};

}  // namespace zorvane::cli

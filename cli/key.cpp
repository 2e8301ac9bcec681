#include "key.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace zorvane::cli {
namespace {

// Reads a whole key file, up to the limit: a key is short, and a file that
// never ends (/dev/zero) or is huge must not fill the memory.
void ReadKey(platform::File& file, Buffer& key, const std::string& what) {
    key.Reserve(KeySource::kLimit + 1);
    for (;;) {
        const std::size_t room = key.Capacity() - key.Size();
        const std::size_t n = file.Read(key.End(), room);
        if (n == 0) {
            break;
        }
        key.Grow(n);
        if (key.Size() > KeySource::kLimit) {
            key.Wipe();
            throw IoError(what + " is longer than " + std::to_string(KeySource::kLimit) + " bytes: it is no key");
        }
    }
    // A key file written with `echo KEY > FILE` ends with a line ending that
    // is not part of the key; one written on Windows ends with "\r\n".
    // Exactly one is dropped.
    std::size_t size = key.Size();
    if (size > 0 && key.Data()[size - 1] == '\n') {
        --size;
        if (size > 0 && key.Data()[size - 1] == '\r') {
            --size;
        }
    }
    zorvane_wipe(key.Data() + size, key.Size() - size);
    key.Resize(size);
}

// 1 when a <= b, else 0, without a branch (both below 2^31).
constexpr std::uint32_t AtMost(std::uint32_t a, std::uint32_t b) noexcept { return ((b - a) >> 31) ^ 1u; }

// A key written as hex digits, two for each byte of the key block, decoded
// in place. The digits are a key: they are read without a branch or a
// table index that depends on them; only whether the whole is valid shows.
void DecodeHexKey(Buffer& key, const std::string& what) {
    const std::size_t digits = key.Size();
    std::uint32_t bad = static_cast<std::uint32_t>(digits % 2 != 0 || digits > 16);
    char* data = key.Data();
    for (std::size_t i = 0; i + 1 < digits; i += 2) {
        std::uint32_t byte = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint32_t c = static_cast<unsigned char>(data[i + k]);
            const std::uint32_t digit = AtMost('0', c) & AtMost(c, '9');
            const std::uint32_t upper = AtMost('A', c) & AtMost(c, 'F');
            const std::uint32_t lower = AtMost('a', c) & AtMost(c, 'f');
            const std::uint32_t value = ((0u - digit) & (c - '0')) | ((0u - upper) & (c - 'A' + 10)) |
                                        ((0u - lower) & (c - 'a' + 10));
            bad |= (digit | upper | lower) ^ 1u;
            byte = (byte << 4) | (value & 0xFu);
        }
        data[i / 2] = static_cast<char>(byte);
    }
    zorvane_wipe(data + digits / 2, digits - digits / 2);
    key.Resize(digits / 2);
    if (bad != 0) {
        key.Wipe();
        throw UsageError(what + " is no hex key: up to 16 hex digits, two for each byte of the key");
    }
}

}  // namespace

KeySource::KeySource(const Options& options, const platform::FileId& input) {
    if (options.keyFile && *options.keyFile == "-") {
        platform::File in = platform::StandardInput();
        file_ = in.Id();
        // --input FILE may be the very file on standard input (-i /dev/stdin, < FILE).
        if (platform::SameFile(file_, input)) {
            throw UsageError("--key-file - reads the key from standard input, which is the input: "
                             "the records would be read as the key");
        }
        ReadKey(in, key_, "the key on standard input");
        if (options.keyFileHex) {
            DecodeHexKey(key_, "the key on standard input");
        }
        return;
    }
    if (options.keyFile) {
        const std::string name = "key file '" + *options.keyFile + "'";
        platform::File in = platform::OpenForReading(*options.keyFile, name, "cannot read");
        file_ = in.Id();
        if (platform::SameFile(file_, input)) {
            throw UsageError("the " + name + " is the input: the records would be read as the key");
        }
        ReadKey(in, key_, "the " + name);
        if (options.keyFileHex) {
            DecodeHexKey(key_, "the " + name);
        }
        return;
    }
    if (options.keyHex != nullptr) {
        std::fputs("zorvane: warning: other users of this machine can see a key given with --key-hex; "
                   "use --key-file or ZORVANE_KEY\n",
                   stderr);
        const std::size_t size = std::strlen(options.keyHex);
        key_.Append(options.keyHex, size);
        platform::ForgetArgument(options.keyHex, size);
        DecodeHexKey(key_, "the key of --key-hex");
        return;
    }
    if (options.key != nullptr) {
        std::fputs("zorvane: warning: other users of this machine can see a key given with --key; "
                   "use --key-file or ZORVANE_KEY\n",
                   stderr);
        const std::size_t size = std::strlen(options.key);
        key_.Append(options.key, size);
        platform::ForgetArgument(options.key, size);  // its bytes in argv, which the system shows
        return;
    }
    if (platform::TakeEnvironmentVariable("ZORVANE_KEY", key_)) {
        return;
    }
    terminal_ = platform::Terminal::Open();
    if (!terminal_) {
        throw UsageError("no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY");
    }
}

Cipher KeySource::MakeCipher(Command command) {
    if (terminal_) {
        terminal_->ReadSecretLine("zorvane: key: ", key_, kLimit);
        // A key mistyped when encrypting would make the data unreadable.
        if (command == Command::Encrypt) {
            Buffer again;
            terminal_->ReadSecretLine("zorvane: the key again: ", again, kLimit);
            if (again.View() != key_.View()) {
                key_.Wipe();
                throw UsageError("the two keys typed differ");
            }
        }
        terminal_.reset();
    }
    const std::size_t size = key_.Size();
    if (size > 8) {
        std::fprintf(stderr, "zorvane: notice: the key has %zu bytes; only its first 8 bytes count\n", size);
    } else if (size == 0) {
        std::fputs("zorvane: notice: the key is empty, which is 8 zero bytes\n", stderr);
    }
    Cipher cipher(zorvane_cipher_new(key_.Data(), size));
    key_.Wipe();
    if (!cipher) {
        throw std::bad_alloc();
    }
    return cipher;
}

}  // namespace zorvane::cli

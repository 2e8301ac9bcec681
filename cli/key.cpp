#include "key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "records.hpp"

namespace zorvane::cli {
namespace {

// Bytes that are wiped whenever they are moved or released.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Release(); }

    // Room for at least `extra` more bytes at End().
    void Reserve(std::size_t extra) {
        if (capacity_ - size_ >= extra) {
            return;
        }
        const std::size_t capacity = std::max(capacity_ * 2, size_ + extra);
        auto* grown = new char[capacity];
        if (size_ != 0) {
            std::memcpy(grown, data_, size_);
        }
        Release();
        data_ = grown;
        capacity_ = capacity;
    }
    char* End() noexcept { return data_ + size_; }
    std::size_t Room() const noexcept { return capacity_ - size_; }
    void Grow(std::size_t n) noexcept { size_ += n; }
    void Shrink(std::size_t n) noexcept { size_ -= n; }
    std::string_view View() const noexcept { return {data_, size_}; }

private:
    // Wipes and frees the bytes, keeping the size.
    void Release() noexcept {
        if (data_ != nullptr) {
            Wipe(data_, capacity_);
            delete[] data_;
            data_ = nullptr;
        }
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Wipes a key held in memory that this process does not own the allocation
// of (argv, the environment) when the scope ends, however it ends.
struct WipeOnExit {
    char* text;
    ~WipeOnExit() { Wipe(text, std::strlen(text)); }
};

// The round keys of a key, with a notice when some of its bytes do not count:
// someone who typed a longer pass phrase may believe all of it does. The key
// itself is never shown.
TextCipher Prepare(std::string_view key) {
    if (key.size() > 8) {
        std::fprintf(stderr, "zorvane: notice: the key has %zu bytes; only its first 8 bytes count\n", key.size());
    }
    return TextCipher(key);
}

TextCipher KeyFromFile(const std::string& path) {
    const std::string what = "cannot read key file '" + path + "'";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowIo(what, errno);
    }
    SecretBytes key;
    for (;;) {
        try {
            key.Reserve(256);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const ssize_t n = ::read(fd, key.End(), key.Room());
        if (n > 0) {
            key.Grow(static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            ThrowIo(what, error);
        }
    }
    ::close(fd);
    // A key file written with `echo KEY > FILE` ends with a line ending that
    // is not part of the key; one written on Windows ends with "\r\n".
    // Exactly one is dropped.
    if (!key.View().empty() && key.View().back() == '\n') {
        key.Shrink(1);
        if (!key.View().empty() && key.View().back() == '\r') {
            key.Shrink(1);
        }
    }
    return Prepare(key.View());
}

}  // namespace

TextCipher LoadKey(const Options& options) {
    if (options.keyFile) {
        return KeyFromFile(*options.keyFile);
    }
    if (options.key != nullptr) {
        std::fputs("zorvane: warning: other users of this machine can see a key given with --key; "
                   "use --key-file or ZORVANE_KEY\n",
                   stderr);
        const WipeOnExit wipe{options.key};
        return Prepare(options.key);
    }
    // The value lives in the process's environment block, which is writable;
    // it is wiped there and the variable removed, so no copy outlives the
    // round keys.
    char* value = std::getenv("ZORVANE_KEY");
    if (value == nullptr) {
        throw UsageError("no key given: use --key-file FILE, set ZORVANE_KEY, or --key KEY");
    }
    struct WipeEnvironment {
        char* value;
        ~WipeEnvironment() {
            Wipe(value, std::strlen(value));
            ::unsetenv("ZORVANE_KEY");
        }
    } const wipe{value};
    return Prepare(value);
}

}  // namespace zorvane::cli

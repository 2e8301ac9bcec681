// The C++ API on the core API of <zorvane/core.h>: each call sizes its result
// string once with the core's size functions and lets the core write into it;
// this boundary alone turns a status into an exception.
#include <zorvane/core.h>
#include <zorvane/zorvane.hpp>

#include <new>

namespace zorvane {
namespace {

// The API's report of a failure, as zorvane.hpp documents it.
[[noreturn]] void Raise(zorvane_status status) {
    if (status == ZORVANE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    throw Exception(zorvane_status_message(status));
}

// `result` made `capacity` bytes long, filled by `write`, then cut to the size
// it returns (where the standard library allows, without zero-filling first).
template <class Write>
void Overwrite(std::string& result, std::size_t capacity, Write&& write) {
    if (capacity > result.max_size()) {
        throw std::bad_alloc();
    }
#if defined(__cpp_lib_string_resize_and_overwrite)
    result.resize_and_overwrite(capacity, write);
#else
    result.resize(capacity);
    result.resize(write(result.data(), capacity));
#endif
}

// A string that `write` fills through the core, of at most `capacity` bytes.
// A size that cannot be represented comes as 0, which the core then refuses
// as out of memory whatever the capacity.
template <class Write>
std::string Result(std::size_t capacity, Write&& write) {
    std::string result;
    zorvane_status status = ZORVANE_OK;
    Overwrite(result, capacity, [&](char* data, std::size_t n) {
        std::size_t size = 0;
        status = write(data, n, &size);
        return size;
    });
    if (status != ZORVANE_OK) {
        Raise(status);
    }
    return result;
}

// A moved-from TextCipher holds no round keys: using one is a caller's bug,
// reported as such, never a cipher under some other key.
constexpr char kMovedFrom[] = "TextCipher used after move";

}  // namespace

std::string MD5PrintString(std::string_view text) {
    std::string digest;
    Overwrite(digest, ZORVANE_MD5_HEX_SIZE, [&](char* data, std::size_t n) {
        zorvane_md5_hex(text.data(), text.size(), data);
        return n;
    });
    return digest;
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    return Result(zorvane_encrypted_size(text.size()), [&](char* out, std::size_t capacity, std::size_t* size) {
        return zorvane_encrypt_hex(text.data(), text.size(), key.data(), key.size(), out, capacity, size);
    });
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    return Result(zorvane_decrypted_bound(hex.size()), [&](char* out, std::size_t capacity, std::size_t* size) {
        return zorvane_decrypt_hex(hex.data(), hex.size(), key.data(), key.size(), out, capacity, size);
    });
}

// The core's cipher, freed (and so wiped) with the TextCipher.
struct TextCipher::Schedule {
    zorvane_cipher* cipher;
    explicit Schedule(std::string_view key) : cipher(zorvane_cipher_new(key.data(), key.size())) {
        if (cipher == nullptr) {
            throw std::bad_alloc();  // a string_view's key is never a null key with a size
        }
    }
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;
    ~Schedule() { zorvane_cipher_free(cipher); }
};

TextCipher::TextCipher(std::string_view key) : schedule_(std::make_unique<Schedule>(key)) {}

TextCipher::~TextCipher() = default;
TextCipher::TextCipher(TextCipher&&) noexcept = default;
TextCipher& TextCipher::operator=(TextCipher&&) noexcept = default;

std::string TextCipher::EncryptHex(std::string_view text) const {
    if (schedule_ == nullptr) {
        throw std::logic_error(kMovedFrom);
    }
    const zorvane_cipher* cipher = schedule_->cipher;
    return Result(zorvane_encrypted_size(text.size()), [&](char* out, std::size_t capacity, std::size_t* size) {
        return zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), out, capacity, size);
    });
}

std::string TextCipher::DecryptHex(std::string_view hex) const {
    if (schedule_ == nullptr) {
        throw std::logic_error(kMovedFrom);
    }
    const zorvane_cipher* cipher = schedule_->cipher;
    return Result(zorvane_decrypted_bound(hex.size()), [&](char* out, std::size_t capacity, std::size_t* size) {
        return zorvane_cipher_decrypt_hex(cipher, hex.data(), hex.size(), out, capacity, size);
    });
}

}  // namespace zorvane

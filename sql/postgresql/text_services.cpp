// The C++ side of the PostgreSQL frame: every exception ends here.
#include "text_services.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

struct ZvCipher {
    explicit ZvCipher(std::string_view key) : cipher(key) {}
    zorvane::TextCipher cipher;  // wipes its round keys when destroyed
};

namespace {

void CopyMessage(const char* what, char* message) {
    std::strncpy(message, what, ZV_MESSAGE_SIZE - 1);
    message[ZV_MESSAGE_SIZE - 1] = '\0';
}

template <typename Body>
ZvStatus Guarded(char* message, Body&& body) noexcept {
    try {
        body();
        return ZV_OK;
    } catch (const zorvane::Exception& e) {
        CopyMessage(e.what(), message);
        return ZV_BAD_INPUT;
    } catch (...) {  // std::bad_alloc, and anything else the library might run into
        return ZV_OUT_OF_MEMORY;
    }
}

}  // namespace

extern "C" {

size_t zv_encrypted_size(size_t size) {
    const size_t blocks = size / 8 + (size % 8 != 0);
    return blocks > SIZE_MAX / 16 ? 0 : blocks * 16;
}

size_t zv_decrypted_bound(size_t size) { return size / 16 * 8; }

ZvStatus zv_md5(const char* text, size_t size, char* out) {
    char unused[ZV_MESSAGE_SIZE];
    return Guarded(unused, [&] {
        const std::string digest = zorvane::MD5PrintString({text, size});
        std::memcpy(out, digest.data(), ZV_MD5_HEX_SIZE);
    });
}

ZvCipher* zv_cipher_new(const char* key, size_t size) {
    try {
        return new ZvCipher({key, size});
    } catch (...) {
        return nullptr;
    }
}

void zv_cipher_free(ZvCipher* cipher) { delete cipher; }

ZvStatus zv_encrypt(const ZvCipher* cipher, const char* text, size_t size, char* out,
                    char message[ZV_MESSAGE_SIZE]) {
    return Guarded(message, [&] {
        const std::string hex = cipher->cipher.EncryptHex({text, size});
        std::memcpy(out, hex.data(), hex.size());
    });
}

ZvStatus zv_decrypt(const ZvCipher* cipher, const char* hex, size_t size, char* out,
                    size_t* out_size, char message[ZV_MESSAGE_SIZE]) {
    return Guarded(message, [&] {
        std::string plain = cipher->cipher.DecryptHex({hex, size});
        std::memcpy(out, plain.data(), plain.size());
        *out_size = plain.size();
        explicit_bzero(plain.data(), plain.size());
    });
}

}  // extern "C"

#include "service.hpp"

#include <cstring>
#include <new>

namespace zorvane::cli {
namespace {

// A status that is about this process, not about the record.
const char* MessageOf(zorvane_status status) {
    if (status == ZORVANE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    return zorvane_status_message(status);
}

bool Holds(std::string_view text, char c) noexcept {
    return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

}  // namespace

const char* TextService::Apply(std::string_view text, Buffer& out) {
    out.Clear();
    switch (command_) {
        case Command::Md5:
            out.Reserve(ZORVANE_MD5_HEX_SIZE);
            zorvane_md5_hex(text.data(), text.size(), out.Data());
            out.Resize(ZORVANE_MD5_HEX_SIZE);
            return nullptr;
        case Command::Encrypt: {
            const std::size_t size = zorvane_encrypted_size(text.size());
            if (size == 0 && !text.empty()) {
                throw std::bad_alloc();  // a result no memory could hold
            }
            out.Reserve(size);
            std::size_t written = 0;
            const zorvane_status status =
                zorvane_cipher_encrypt_hex(cipher_, text.data(), text.size(), out.Data(), out.Capacity(), &written);
            if (status != ZORVANE_OK) {
                return MessageOf(status);
            }
            out.Resize(written);
            return nullptr;
        }
        case Command::Decrypt:
            break;
    }
    return Decrypt(text, out);
}

const char* TextService::Decrypt(std::string_view hex, Buffer& out) {
    if (strict_ && zorvane_hex_problem(hex.data(), hex.size(), problem_) != 0) {
        return problem_;
    }
    out.Reserve(zorvane_decrypted_bound(hex.size()));
    std::size_t written = 0;
    const zorvane_status status =
        zorvane_cipher_decrypt_hex(cipher_, hex.data(), hex.size(), out.Data(), out.Capacity(), &written);
    if (status != ZORVANE_OK) {
        return MessageOf(status);
    }
    out.Resize(written);
    // Cutting or splitting the text would give a wrong record that looks right.
    const std::string_view plain = out.View();
    switch (carrier_) {
        case Carrier::Line:
            if (Holds(plain, '\n') || Holds(plain, '\0')) {
                out.Wipe();
                return "the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)";
            }
            break;
        case Carrier::NullTerminated:
            if (Holds(plain, '\0')) {
                out.Wipe();
                return "the decrypted text holds a zero byte, which -z records cannot carry";
            }
            break;
        case Carrier::CsvField:
            if (Holds(plain, '\0')) {
                out.Wipe();
                return "the decrypted text holds a zero byte, which a CSV field cannot carry";
            }
            break;
    }
    return nullptr;
}

bool DigestMatches(std::string_view text, std::string_view digest, bool& valid) noexcept {
    valid = false;
    if (digest.size() != ZORVANE_MD5_HEX_SIZE) {
        return false;
    }
    char computed[ZORVANE_MD5_HEX_SIZE];
    zorvane_md5_hex(text.data(), text.size(), computed);
    bool same = true;
    for (std::size_t i = 0; i < ZORVANE_MD5_HEX_SIZE; ++i) {
        char c = digest[i];
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
        same = same && c == computed[i];
    }
    valid = true;
    return same;
}

}  // namespace zorvane::cli

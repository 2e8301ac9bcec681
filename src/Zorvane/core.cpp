// The core API of <zorvane/core.h>: counted byte strings and caller buffers
// over the modules, every failure a status. Each other frame (the C++ API,
// the C and Windows exports, the SQL, Python and WebAssembly bindings, the
// tool) sits on these functions and turns a status into its own report.
#include <zorvane/core.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "Des/text.hpp"
#include "Zorvane/cipher.hpp"
#include "common/hex.hpp"
#include "common/status.hpp"
#include "common/wipe.hpp"
#include "md5/one_pass.hpp"

namespace zorvane::core {
namespace {

using common::Status;

static_assert(static_cast<int>(Status::Ok) == ZORVANE_OK && static_cast<int>(Status::NotHex) == ZORVANE_NOT_HEX &&
              static_cast<int>(Status::LastCharNull) == ZORVANE_LAST_CHAR_NULL &&
              static_cast<int>(Status::OutOfMemory) == ZORVANE_OUT_OF_MEMORY &&
              static_cast<int>(Status::BufferTooSmall) == ZORVANE_BUFFER_TOO_SMALL &&
              static_cast<int>(Status::NotWholeBlocks) == ZORVANE_NOT_WHOLE_BLOCKS &&
              static_cast<int>(Status::InvalidArgument) == ZORVANE_INVALID_ARGUMENT);

zorvane_status Report(Status status) noexcept { return static_cast<zorvane_status>(status); }

// A pointer and size that make a byte string: false for a null pointer with a
// nonzero size.
bool Valid(const void* p, std::size_t size) noexcept { return p != nullptr || size == 0; }

std::string_view Bytes(const void* p, std::size_t size) noexcept {
    return size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(p), size);
}

Des::text::Key KeyOf(const void* key, std::size_t key_size) noexcept {
    if (key_size == ZORVANE_TERMINATED) {
        return Des::text::Key::Terminated(static_cast<const char*>(key));
    }
    return Des::text::Key::Text(Bytes(key, key_size));
}

bool ValidKey(const void* key, std::size_t key_size) noexcept {
    return key_size == ZORVANE_TERMINATED || Valid(key, key_size);
}

void SetSize(std::size_t* out_size, std::size_t size) noexcept {
    if (out_size != nullptr) {
        *out_size = size;
    }
}

// The order every encryption call checks its arguments in: the buffer
// against the size function first, then the pointers.
Status CheckEncrypt(const void* text, std::size_t text_size, char* out, std::size_t out_capacity) noexcept {
    const std::size_t need = Des::text::EncryptedSize(text_size);
    if (need == 0 && text_size != 0) {
        return Status::OutOfMemory;  // no buffer can hold the result
    }
    if (out_capacity < need) {
        return Status::BufferTooSmall;
    }
    if (!Valid(text, text_size) || !Valid(out, out_capacity)) {
        return Status::InvalidArgument;
    }
    return Status::Ok;
}

Status CheckDecrypt(const char* hex, std::size_t hex_size, void* out, std::size_t out_capacity) noexcept {
    if (out_capacity < Des::text::DecryptedBound(hex_size)) {
        return Status::BufferTooSmall;
    }
    if (!Valid(hex, hex_size) || !Valid(out, out_capacity)) {
        return Status::InvalidArgument;
    }
    return Status::Ok;
}

zorvane_status Encrypt(const void* text, std::size_t text_size, const Des::text::Key& key, char* out,
                       std::size_t out_capacity, std::size_t* out_size) noexcept {
    SetSize(out_size, 0);
    Status status = CheckEncrypt(text, text_size, out, out_capacity);
    if (status == Status::Ok) {
        status = Des::text::EncryptHex(Bytes(text, text_size), key, out);
    }
    if (status == Status::Ok) {
        SetSize(out_size, Des::text::EncryptedSize(text_size));
    }
    return Report(status);
}

zorvane_status Decrypt(const char* hex, std::size_t hex_size, const Des::text::Key& key, void* out,
                       std::size_t out_capacity, std::size_t* out_size) noexcept {
    SetSize(out_size, 0);
    Status status = CheckDecrypt(hex, hex_size, out, out_capacity);
    std::size_t size = 0;
    if (status == Status::Ok) {
        status = Des::text::DecryptHex(Bytes(hex, hex_size), key, static_cast<std::uint8_t*>(out), size);
    }
    if (status == Status::Ok) {
        SetSize(out_size, size);
    }
    return Report(status);
}

// zorvane_hex_check of the whole text, reading the pairs only from `checked`
// on: the bytes before it are taken as digits.
zorvane_hex_form CheckFrom(const char* hex, std::size_t hex_size, std::size_t checked,
                           std::size_t* position) noexcept {
    std::size_t at = 0;
    zorvane_hex_form form = ZORVANE_HEX_WHOLE;
    if (hex == nullptr) {
        hex_size = 0;
    }
    const std::size_t paired = hex_size / 2 * 2;
    checked = std::min(checked, paired);
    const std::size_t bad = checked + common::hex::FirstNonDigit(hex + checked, paired - checked);
    if (bad < paired) {
        form = ZORVANE_HEX_NOT_A_DIGIT;
        at = bad + 1;
    } else if (hex_size % 2 != 0) {
        form = ZORVANE_HEX_UNPAIRED_LAST;
        at = hex_size;
    } else if (hex_size % 16 != 0) {
        form = ZORVANE_HEX_PARTIAL_BLOCK;
        at = hex_size / 16 * 16 + 1;
    }
    SetSize(position, at);
    return form;
}

}  // namespace

void InitCipher(zorvane_cipher& cipher, const void* key, std::size_t key_size) noexcept {
    if (key_size == ZORVANE_TERMINATED) {
        key_size = key == nullptr ? 0 : std::char_traits<char>::length(static_cast<const char*>(key));
    }
    Des::table_des::BuildTextSchedule(Bytes(key, key_size), cipher.schedule);
}

void WipeCipher(zorvane_cipher& cipher) noexcept { Des::table_des::WipeSchedule(cipher.schedule); }

}  // namespace zorvane::core

using namespace zorvane;
using zorvane::common::Status;

extern "C" {

ZORVANE_API const char* zorvane_status_message(zorvane_status status) {
    return common::Message(static_cast<Status>(status));
}

ZORVANE_API size_t zorvane_encrypted_size(size_t text_size) { return Des::text::EncryptedSize(text_size); }

ZORVANE_API size_t zorvane_decrypted_bound(size_t hex_size) { return Des::text::DecryptedBound(hex_size); }

ZORVANE_API zorvane_status zorvane_md5_hex(const void* text, size_t text_size, char out[ZORVANE_MD5_HEX_SIZE]) {
    if (!core::Valid(text, text_size) || out == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    md5::one_pass::DigestHex(core::Bytes(text, text_size), out);
    return ZORVANE_OK;
}

static_assert(sizeof(unsigned int) == 4, "zorvane_md5_state holds 32-bit chaining words");

ZORVANE_API zorvane_status zorvane_md5_init(zorvane_md5_state* state) {
    if (state == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    for (int i = 0; i < 4; ++i) state->words[i] = md5::one_pass::kInitialState[i];
    state->size = 0;
    std::memset(state->pending, 0, sizeof state->pending);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_md5_update(zorvane_md5_state* state, const void* text, size_t text_size) {
    if (state == nullptr || !core::Valid(text, text_size)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (text_size == 0) {
        return ZORVANE_OK;
    }
    const auto* p = static_cast<const std::uint8_t*>(text);
    std::size_t held = static_cast<std::size_t>(state->size % 64);
    state->size += text_size;
    if (held > 0) {  // complete the pending block first
        const std::size_t take = std::min<std::size_t>(64 - held, text_size);
        std::memcpy(state->pending + held, p, take);
        p += take;
        text_size -= take;
        held += take;
        if (held < 64) {
            return ZORVANE_OK;
        }
        md5::one_pass::AddBlocks(state->words, state->pending, 1);
    }
    md5::one_pass::AddBlocks(state->words, p, text_size / 64);
    if (text_size % 64 != 0) {
        std::memcpy(state->pending, p + text_size / 64 * 64, text_size % 64);
    }
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_md5_final(zorvane_md5_state* state, char out[ZORVANE_MD5_HEX_SIZE]) {
    if (state == nullptr || out == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    const md5::Md5Digest digest = md5::one_pass::Finish(state->words, state->pending, state->size);
    common::hex::EncodeLower(digest.data(), digest.size(), out);
    common::SecureWipeObject(*state);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_encrypt_hex(const void* text, size_t text_size, const void* key, size_t key_size,
                                               char* out, size_t out_capacity, size_t* out_size) {
    if (!core::ValidKey(key, key_size)) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Encrypt(text, text_size, core::KeyOf(key, key_size), out, out_capacity, out_size);
}

ZORVANE_API zorvane_status zorvane_decrypt_hex(const char* hex, size_t hex_size, const void* key, size_t key_size,
                                               void* out, size_t out_capacity, size_t* out_size) {
    if (!core::ValidKey(key, key_size)) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Decrypt(hex, hex_size, core::KeyOf(key, key_size), out, out_capacity, out_size);
}

ZORVANE_API zorvane_cipher* zorvane_cipher_new(const void* key, size_t key_size) {
    if (!core::ValidKey(key, key_size)) {
        return nullptr;
    }
    auto* cipher = new (std::nothrow) zorvane_cipher;
    if (cipher != nullptr) {
        core::InitCipher(*cipher, key, key_size);
    }
    return cipher;
}

ZORVANE_API void zorvane_cipher_free(zorvane_cipher* cipher) {
    if (cipher != nullptr) {
        core::WipeCipher(*cipher);
        delete cipher;
    }
}

ZORVANE_API zorvane_status zorvane_cipher_encrypt_hex(const zorvane_cipher* cipher, const void* text,
                                                      size_t text_size, char* out, size_t out_capacity,
                                                      size_t* out_size) {
    if (cipher == nullptr) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Encrypt(text, text_size, Des::text::Key::Rounds(cipher->schedule), out, out_capacity, out_size);
}

ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex(const zorvane_cipher* cipher, const char* hex,
                                                      size_t hex_size, void* out, size_t out_capacity,
                                                      size_t* out_size) {
    if (cipher == nullptr) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Decrypt(hex, hex_size, Des::text::Key::Rounds(cipher->schedule), out, out_capacity, out_size);
}

ZORVANE_API zorvane_hex_form zorvane_hex_check(const char* hex, size_t hex_size, size_t* position) {
    return core::CheckFrom(hex, hex_size, 0, position);
}

ZORVANE_API size_t zorvane_hex_problem(const char* hex, size_t hex_size, char out[ZORVANE_HEX_PROBLEM_SIZE]) {
    return zorvane_hex_problem_from(hex, hex_size, 0, out);
}

ZORVANE_API size_t zorvane_hex_problem_from(const char* hex, size_t hex_size, size_t checked,
                                            char out[ZORVANE_HEX_PROBLEM_SIZE]) {
    namespace messages = common::messages;
    std::size_t position = 0;
    int n = 0;
    switch (core::CheckFrom(hex, hex_size, checked, &position)) {
        case ZORVANE_HEX_WHOLE:
            break;
        case ZORVANE_HEX_NOT_A_DIGIT: {
            // Printable ASCII as itself in quotes; anything else (and the quote
            // and backslash, which would read ambiguously) as \xNN.
            const auto byte = static_cast<unsigned char>(hex[position - 1]);
            char shown[8];
            if (byte >= 0x20 && byte < 0x7F && byte != '\'' && byte != '\\') {
                std::snprintf(shown, sizeof shown, "'%c'", byte);
            } else {
                std::snprintf(shown, sizeof shown, "\\x%02X", byte);
            }
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, messages::kHexNotADigit, position, shown);
            break;
        }
        case ZORVANE_HEX_UNPAIRED_LAST: {
            const bool digit = common::hex::FirstNonDigit(hex + hex_size - 1, 1) == 1;
            const char* format = hex_size == 1 ? (digit ? messages::kHexLoneDigit : messages::kHexLoneByte)
                                               : (digit ? messages::kHexUnpairedDigit : messages::kHexUnpairedByte);
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, format, hex_size);
            break;
        }
        case ZORVANE_HEX_PARTIAL_BLOCK:
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, messages::kHexPartialBlock, hex_size % 16);
            break;
    }
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n);
}

ZORVANE_API zorvane_status zorvane_cipher_encrypt_blocks_hex(const zorvane_cipher* cipher, const void* blocks,
                                                             size_t size, char* out, size_t out_capacity,
                                                             size_t* out_size) {
    core::SetSize(out_size, 0);
    Status status = core::CheckEncrypt(blocks, size, out, out_capacity);
    if (status == Status::Ok && size % 8 != 0) {
        status = Status::NotWholeBlocks;
    }
    if (status == Status::Ok && cipher == nullptr) {
        status = Status::InvalidArgument;
    }
    if (status == Status::Ok) {
        Des::text::EncryptBlocksHex(core::Bytes(blocks, size), Des::text::Key::Rounds(cipher->schedule), out);
        core::SetSize(out_size, 2 * size);
    }
    return core::Report(status);
}

ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex_blocks(const zorvane_cipher* cipher, const char* hex,
                                                             size_t hex_size, void* out, size_t out_capacity,
                                                             size_t* out_size) {
    core::SetSize(out_size, 0);
    Status status = core::CheckDecrypt(hex, hex_size, out, out_capacity);
    if (status == Status::Ok && hex_size % 16 != 0) {
        status = Status::NotWholeBlocks;
    }
    if (status == Status::Ok && cipher == nullptr) {
        status = Status::InvalidArgument;
    }
    if (status == Status::Ok) {
        status = Des::text::DecryptHexBlocks(core::Bytes(hex, hex_size), Des::text::Key::Rounds(cipher->schedule),
                                             static_cast<std::uint8_t*>(out));
    }
    if (status == Status::Ok) {
        core::SetSize(out_size, hex_size / 2);
    }
    return core::Report(status);
}

ZORVANE_API void zorvane_wipe(void* data, size_t size) {
    if (data != nullptr) {
        common::SecureWipe(data, size);
    }
}

}  // extern "C"

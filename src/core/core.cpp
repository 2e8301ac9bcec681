// The core API of <zorvane/core.h>: counted byte strings and caller buffers
// over the modules, every failure a status. Each other frame (the C++ API,
// the C and Windows exports, the SQL, Python and WebAssembly bindings, the
// tool) sits on these functions and turns a status into its own report.
#include <zorvane/core.h>

#include <cstdint>
#include <new>
#include <string_view>

#include "Des/text.hpp"
#include "core/cipher.hpp"
#include "core/args.hpp"
#include "common/hex.hpp"
#include "common/status.hpp"
#include "common/wipe.hpp"
#include "md5/scalar.hpp"
#include "md5/parts.hpp"

namespace zorvane::core {
namespace {

using common::Status;

static_assert(static_cast<int>(Status::Ok) == ZORVANE_OK && static_cast<int>(Status::NotHex) == ZORVANE_NOT_HEX &&
              static_cast<int>(Status::LastCharNull) == ZORVANE_LAST_CHAR_NULL &&
              static_cast<int>(Status::OutOfMemory) == ZORVANE_OUT_OF_MEMORY &&
              static_cast<int>(Status::BufferTooSmall) == ZORVANE_BUFFER_TOO_SMALL &&
              static_cast<int>(Status::NotWholeBlocks) == ZORVANE_NOT_WHOLE_BLOCKS &&
              static_cast<int>(Status::InvalidArgument) == ZORVANE_INVALID_ARGUMENT);

// The key of a call: a text key (counted, or terminated at its first zero
// byte) or the round keys of a cipher.
struct KeyArg {
    const void* key = nullptr;
    std::size_t size = 0;
    const zorvane_cipher* cipher = nullptr;

    bool Terminated() const noexcept { return cipher == nullptr && size == ZORVANE_TERMINATED; }
    bool Valid() const noexcept { return cipher != nullptr || Terminated() || core::Valid(key, size); }
    // The bytes the overlap rule compares before the call: a terminated key
    // from its first byte only, since it is not read yet.
    Range Before() const noexcept {
        if (cipher != nullptr) return {cipher, sizeof *cipher};
        return {key, Terminated() ? (key != nullptr ? 1 : 0) : size};
    }
    Des::text::Key Get() const noexcept {
        if (cipher != nullptr) return Des::text::Key::Rounds(cipher->schedule);
        if (Terminated()) return Des::text::Key::Terminated(static_cast<const char*>(key));
        return Des::text::Key::Text(Bytes(key, size));
    }
    // A terminated key that begins below `out` may run into it: the overlap
    // rule then needs its length.
    bool MayRunInto(const void* out) const noexcept {
        return Terminated() && key != nullptr &&
               reinterpret_cast<std::uintptr_t>(key) < reinterpret_cast<std::uintptr_t>(out);
    }
    // Reads a terminated key: false when it (its zero byte included) reaches
    // the `n` bytes at `out`; else the key is counted from now on.
    bool Measure(const void* out, std::size_t n) noexcept {
        const std::size_t length = std::char_traits<char>::length(static_cast<const char*>(key));
        if (Overlap(key, length + 1, out, n)) return false;
        size = length;
        return true;
    }
};

// The rules of one encryption call before its work, in the header's order.
// `blocks`: the whole-block call.
Status CheckEncrypt(const void* text, std::size_t text_size, const KeyArg& key, const char* out,
                    std::size_t out_capacity, bool blocks) noexcept {
    if (!Valid(text, text_size) || !Valid(out, out_capacity) || !key.Valid()) {
        return Status::InvalidArgument;
    }
    const std::size_t need = Des::text::EncryptedSize(text_size);
    if (need == 0 && text_size != 0) {
        return Status::OutOfMemory;  // no buffer can hold the result
    }
    if (out_capacity < need) {
        return Status::BufferTooSmall;
    }
    if (AnyOverlap({Range{out, need}}, {Range{text, text_size}, key.Before()})) {
        return Status::InvalidArgument;
    }
    if (blocks && text_size % 8 != 0) {
        return Status::NotWholeBlocks;
    }
    return Status::Ok;
}

Status CheckDecrypt(const char* hex, std::size_t hex_size, const KeyArg& key, const void* out,
                    std::size_t out_capacity, bool blocks) noexcept {
    if (!Valid(hex, hex_size) || !Valid(out, out_capacity) || !key.Valid()) {
        return Status::InvalidArgument;
    }
    const std::size_t need = Des::text::DecryptedBound(hex_size);
    if (out_capacity < need) {
        return Status::BufferTooSmall;
    }
    if (AnyOverlap({Range{out, need}}, {Range{hex, hex_size}, key.Before()})) {
        return Status::InvalidArgument;
    }
    if (blocks && hex_size % 16 != 0) {
        return Status::NotWholeBlocks;
    }
    return Status::Ok;
}

zorvane_status Encrypt(const void* text, std::size_t text_size, KeyArg key, char* out, std::size_t out_capacity,
                       std::size_t* out_size) noexcept {
    SetSize(out_size, 0);
    Status status = CheckEncrypt(text, text_size, key, out, out_capacity, false);
    const std::string_view bytes = Bytes(text, text_size);
    const std::size_t need = Des::text::EncryptedSize(text_size);
    // The key is read before any digit is written: a terminated one is
    // measured first, where it could reach `out`.
    if (status == Status::Ok && !bytes.empty() && bytes.back() != '\0' && key.MayRunInto(out) &&
        !key.Measure(out, need)) {
        status = Status::InvalidArgument;
    }
    if (status == Status::Ok) {
        status = Des::text::EncryptHex(bytes, key.Get(), out);
    }
    if (status == Status::Ok) {
        SetSize(out_size, need);
    }
    return Report(status);
}

zorvane_status Decrypt(const char* hex, std::size_t hex_size, KeyArg key, void* out, std::size_t out_capacity,
                       std::size_t* out_size) noexcept {
    SetSize(out_size, 0);
    Status status = CheckDecrypt(hex, hex_size, key, out, out_capacity, false);
    const std::size_t need = Des::text::DecryptedBound(hex_size);
    // A terminated key is read only once every pair has converted into
    // `out`; one that begins below `out` is measured again afterwards. If it
    // ran into `out` it still does (its bytes below `out` are unchanged), and
    // what was written is wiped.
    const bool measureAfter = status == Status::Ok && need > 0 && key.MayRunInto(out);
    std::size_t size = 0;
    if (status == Status::Ok) {
        status = Des::text::DecryptHex(Bytes(hex, hex_size), key.Get(), static_cast<std::uint8_t*>(out), size);
    }
    if (status == Status::Ok && measureAfter && !key.Measure(out, need)) {
        common::SecureWipe(out, need);
        size = 0;
        status = Status::InvalidArgument;
    }
    if (status == Status::Ok) {
        SetSize(out_size, size);
    }
    return Report(status);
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
using core::KeyArg;

#define ZORVANE_STRINGIFY_(x) #x
#define ZORVANE_STRINGIFY(x) ZORVANE_STRINGIFY_(x)

extern "C" {

ZORVANE_API const char* zorvane_version(void) {
    return ZORVANE_STRINGIFY(ZORVANE_VERSION_MAJOR) "." ZORVANE_STRINGIFY(ZORVANE_VERSION_MINOR) "." ZORVANE_STRINGIFY(
        ZORVANE_VERSION_PATCH);
}

ZORVANE_API const char* zorvane_status_message(zorvane_status status) {
    if (status == ZORVANE_OK) {
        return common::messages::kNoError;
    }
    const char* message = common::Message(static_cast<Status>(status));
    return message != nullptr ? message : common::messages::kUnknownStatus;
}

ZORVANE_API size_t zorvane_encrypted_size(size_t text_size) { return Des::text::EncryptedSize(text_size); }

ZORVANE_API size_t zorvane_decrypted_bound(size_t hex_size) { return Des::text::DecryptedBound(hex_size); }

ZORVANE_API zorvane_status zorvane_md5_hex(const void* text, size_t text_size, char out[ZORVANE_MD5_HEX_SIZE]) {
    if (!core::Valid(text, text_size) || out == nullptr ||
        core::Overlap(out, ZORVANE_MD5_HEX_SIZE, text, text_size)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    md5::scalar::DigestHex(core::Bytes(text, text_size), out);
    return ZORVANE_OK;
}

static_assert(sizeof(unsigned int) == 4, "zorvane_md5_state holds 32-bit chaining words");

namespace {
bool Ready(const zorvane_md5_state* state) noexcept { return state != nullptr && state->ready == core::kReady; }
}  // namespace

ZORVANE_API zorvane_status zorvane_md5_init(zorvane_md5_state* state) {
    if (state == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    md5::parts::Start(state->words, state->pending);
    state->size = 0;
    state->ready = core::kReady;
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_md5_update(zorvane_md5_state* state, const void* text, size_t text_size) {
    if (!Ready(state) || !core::Valid(text, text_size) || core::Overlap(state, sizeof *state, text, text_size)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    state->size = md5::parts::Add(state->words, state->pending, state->size, static_cast<const std::uint8_t*>(text),
                                  text_size);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_md5_final(zorvane_md5_state* state, char out[ZORVANE_MD5_HEX_SIZE]) {
    if (!Ready(state) || out == nullptr || core::Overlap(out, ZORVANE_MD5_HEX_SIZE, state, sizeof *state)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    const md5::Md5Digest digest = md5::parts::Finish(state->words, state->pending, state->size);
    common::hex::EncodeLower(digest.data(), digest.size(), out);
    common::SecureWipeObject(*state);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_encrypt_hex(const void* text, size_t text_size, const void* key, size_t key_size,
                                               char* out, size_t out_capacity, size_t* out_size) {
    return core::Encrypt(text, text_size, KeyArg{key, key_size, nullptr}, out, out_capacity, out_size);
}

ZORVANE_API zorvane_status zorvane_decrypt_hex(const char* hex, size_t hex_size, const void* key, size_t key_size,
                                               void* out, size_t out_capacity, size_t* out_size) {
    return core::Decrypt(hex, hex_size, KeyArg{key, key_size, nullptr}, out, out_capacity, out_size);
}

ZORVANE_API zorvane_cipher* zorvane_cipher_new(const void* key, size_t key_size) {
    if (!KeyArg{key, key_size, nullptr}.Valid()) {
        return nullptr;  // a null key with a nonzero size is no key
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

// A null cipher is a null pointer where one is needed: KeyArg::Valid.
ZORVANE_API zorvane_status zorvane_cipher_encrypt_hex(const zorvane_cipher* cipher, const void* text,
                                                      size_t text_size, char* out, size_t out_capacity,
                                                      size_t* out_size) {
    if (cipher == nullptr) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Encrypt(text, text_size, KeyArg{nullptr, 0, cipher}, out, out_capacity, out_size);
}

ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex(const zorvane_cipher* cipher, const char* hex,
                                                      size_t hex_size, void* out, size_t out_capacity,
                                                      size_t* out_size) {
    if (cipher == nullptr) {
        core::SetSize(out_size, 0);
        return ZORVANE_INVALID_ARGUMENT;
    }
    return core::Decrypt(hex, hex_size, KeyArg{nullptr, 0, cipher}, out, out_capacity, out_size);
}

ZORVANE_API zorvane_status zorvane_cipher_encrypt_blocks_hex(const zorvane_cipher* cipher, const void* blocks,
                                                             size_t size, char* out, size_t out_capacity,
                                                             size_t* out_size) {
    core::SetSize(out_size, 0);
    const KeyArg key{nullptr, 0, cipher};
    const Status status = cipher == nullptr ? Status::InvalidArgument
                                            : core::CheckEncrypt(blocks, size, key, out, out_capacity, true);
    if (status == Status::Ok) {
        Des::text::EncryptBlocksHex(core::Bytes(blocks, size), key.Get(), out);
        core::SetSize(out_size, 2 * size);
    }
    return core::Report(status);
}

ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex_blocks(const zorvane_cipher* cipher, const char* hex,
                                                             size_t hex_size, void* out, size_t out_capacity,
                                                             size_t* out_size) {
    core::SetSize(out_size, 0);
    const KeyArg key{nullptr, 0, cipher};
    Status status = cipher == nullptr ? Status::InvalidArgument
                                      : core::CheckDecrypt(hex, hex_size, key, out, out_capacity, true);
    if (status == Status::Ok) {
        status = Des::text::DecryptHexBlocks(core::Bytes(hex, hex_size), key.Get(), static_cast<std::uint8_t*>(out));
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

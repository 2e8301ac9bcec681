#include "many.hpp"

namespace zorvane::java {
namespace {

// The whole-call rules of a batch; `bound` is the size function of one text.
// For encryption its 0 for a nonzero size means a size that cannot be
// represented (`zero_is_too_big`); decryption's bound never overflows.
zorvane_status CheckMany(const zorvane_cipher* cipher, const void* texts, const std::size_t* offsets,
                         std::size_t count, const void* out, std::size_t out_capacity, const std::size_t* out_offsets,
                         const zorvane_status* statuses, std::size_t (*bound)(std::size_t), bool zero_is_too_big) {
    if (cipher == nullptr || offsets == nullptr || out_offsets == nullptr || statuses == nullptr ||
        (out == nullptr && out_capacity != 0)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (offsets[i + 1] < offsets[i]) {
            return ZORVANE_INVALID_ARGUMENT;
        }
    }
    if (texts == nullptr && offsets[count] != offsets[0]) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    std::size_t need = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = offsets[i + 1] - offsets[i];
        const std::size_t result = bound(size);
        if ((zero_is_too_big && size != 0 && result == 0) ||
            result > static_cast<std::size_t>(-1) - need) {
            return ZORVANE_OUT_OF_MEMORY;
        }
        need += result;
    }
    return out_capacity < need ? ZORVANE_BUFFER_TOO_SMALL : ZORVANE_OK;
}

}  // namespace

zorvane_status EncryptHexMany(const zorvane_cipher* cipher, const void* texts, const std::size_t* offsets,
                              std::size_t count, char* out, std::size_t out_capacity, std::size_t* out_offsets,
                              zorvane_status* statuses) {
    const zorvane_status status =
        CheckMany(cipher, texts, offsets, count, out, out_capacity, out_offsets, statuses, zorvane_encrypted_size, true);
    if (status != ZORVANE_OK) {
        return status;
    }
    const char* bytes = static_cast<const char*>(texts);
    std::size_t at = 0;
    out_offsets[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 0;
        statuses[i] = zorvane_cipher_encrypt_hex(cipher, bytes == nullptr ? nullptr : bytes + offsets[i],
                                                 offsets[i + 1] - offsets[i], out == nullptr ? nullptr : out + at,
                                                 out_capacity - at, &size);
        at += size;  // 0 for a refused text
        out_offsets[i + 1] = at;
    }
    return ZORVANE_OK;
}

zorvane_status DecryptHexMany(const zorvane_cipher* cipher, const char* hexes, const std::size_t* offsets,
                              std::size_t count, void* out, std::size_t out_capacity, std::size_t* out_offsets,
                              zorvane_status* statuses) {
    const zorvane_status status =
        CheckMany(cipher, hexes, offsets, count, out, out_capacity, out_offsets, statuses, zorvane_decrypted_bound, false);
    if (status != ZORVANE_OK) {
        return status;
    }
    unsigned char* plain = static_cast<unsigned char*>(out);
    std::size_t at = 0;
    out_offsets[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 0;
        statuses[i] = zorvane_cipher_decrypt_hex(cipher, hexes == nullptr ? nullptr : hexes + offsets[i],
                                                 offsets[i + 1] - offsets[i], plain == nullptr ? nullptr : plain + at,
                                                 out_capacity - at, &size);
        at += size;
        out_offsets[i + 1] = at;
    }
    return ZORVANE_OK;
}

}  // namespace zorvane::java

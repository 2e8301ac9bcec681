/* Batches for the package's *Many calls: many short texts in one call from
 * JavaScript, so that crossing into the module is paid once per batch and not
 * once per text.
 *
 * Text i is the bytes texts + offsets[i] up to texts + offsets[i + 1]
 * (offsets has count + 1 entries, never decreasing; offsets[0] need not be 0).
 * The results go one after another into `out`; out_offsets (count + 1
 * entries, the first 0) says where each begins, and statuses gives each
 * text's status: a refused text gets an empty result and its own status
 * while the others are done. The call's own status is ZORVANE_OK unless a
 * rule of the whole call fails, judged in this order before anything of the
 * caller's memory is written: ZORVANE_INVALID_ARGUMENT (a null pointer,
 * decreasing offsets), ZORVANE_OUT_OF_MEMORY (a sum of sizes that cannot be
 * represented), ZORVANE_BUFFER_TOO_SMALL (against the sum of the size
 * functions over the texts). Every text follows the one-text call's rules,
 * since each goes through it. */
#include <stddef.h>
#include <stdint.h>

#include <zorvane/core.h>

enum many_kind { ENCRYPT, DECRYPT, MD5 };

static size_t result_size(enum many_kind kind, size_t size, int* unrepresentable) {
    switch (kind) {
        case ENCRYPT: {
            const size_t hex = zorvane_encrypted_size(size);
            if (hex == 0 && size != 0) *unrepresentable = 1;
            return hex;
        }
        case DECRYPT:
            return zorvane_decrypted_bound(size);
        case MD5:
            return ZORVANE_MD5_HEX_SIZE;
    }
    return 0;
}

/* What the results of the texts need together, by the size functions; 0 with
 * *unrepresentable set when the sum cannot be represented. */
static size_t needed_size(enum many_kind kind, const size_t* offsets, size_t count, int* unrepresentable) {
    size_t needed = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t size = result_size(kind, offsets[i + 1] - offsets[i], unrepresentable);
        if (size > SIZE_MAX - needed) *unrepresentable = 1;
        needed += size;
    }
    return *unrepresentable ? 0 : needed;
}

/* The one loop over the texts, for the three calls below. For MD5 there are
 * no out_offsets and no statuses: every text has its 32 digits. */
static zorvane_status many(enum many_kind kind, const zorvane_cipher* cipher, const char* texts,
                           const size_t* offsets, size_t count, char* out, size_t out_capacity,
                           size_t* out_offsets, zorvane_status* statuses) {
    if (offsets == NULL || (kind != MD5 && (cipher == NULL || out_offsets == NULL || statuses == NULL))) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < count; i++) {
        if (offsets[i + 1] < offsets[i]) return ZORVANE_INVALID_ARGUMENT;
    }
    if (texts == NULL && offsets[count] != offsets[0]) return ZORVANE_INVALID_ARGUMENT;
    int unrepresentable = 0;
    const size_t needed = needed_size(kind, offsets, count, &unrepresentable);
    if (unrepresentable) return ZORVANE_OUT_OF_MEMORY;
    if (out_capacity < needed) return ZORVANE_BUFFER_TOO_SMALL;
    if (out == NULL && needed != 0) return ZORVANE_INVALID_ARGUMENT;

    size_t at = 0;
    if (kind != MD5) out_offsets[0] = 0;
    for (size_t i = 0; i < count; i++) {
        const char* text = texts == NULL ? NULL : texts + offsets[i];
        const size_t size = offsets[i + 1] - offsets[i];
        size_t written = 0;
        char* dest = out == NULL ? NULL : out + at;
        zorvane_status status = ZORVANE_INVALID_ARGUMENT;
        switch (kind) {
            case ENCRYPT:
                status = zorvane_cipher_encrypt_hex(cipher, text, size, dest, out_capacity - at, &written);
                break;
            case DECRYPT:
                status = zorvane_cipher_decrypt_hex(cipher, text, size, dest, out_capacity - at, &written);
                break;
            case MD5:
                status = zorvane_md5_hex(text, size, dest);
                written = ZORVANE_MD5_HEX_SIZE;
                break;
        }
        if (kind == MD5) {
            /* Nothing refuses a text here; a status would be a fault of this loop. */
            if (status != ZORVANE_OK) return status;
        } else {
            statuses[i] = status;
            out_offsets[i + 1] = at + written;
        }
        at += written;
    }
    return ZORVANE_OK;
}

zorvane_status zorvane_wasm_cipher_encrypt_hex_many(const zorvane_cipher* cipher, const void* texts,
                                                    const size_t* offsets, size_t count, char* out,
                                                    size_t out_capacity, size_t* out_offsets,
                                                    zorvane_status* statuses) {
    return many(ENCRYPT, cipher, texts, offsets, count, out, out_capacity, out_offsets, statuses);
}

zorvane_status zorvane_wasm_cipher_decrypt_hex_many(const zorvane_cipher* cipher, const char* hexes,
                                                    const size_t* offsets, size_t count, void* out,
                                                    size_t out_capacity, size_t* out_offsets,
                                                    zorvane_status* statuses) {
    return many(DECRYPT, cipher, hexes, offsets, count, out, out_capacity, out_offsets, statuses);
}

zorvane_status zorvane_wasm_md5_hex_many(const void* texts, const size_t* offsets, size_t count, char* out,
                                         size_t out_capacity) {
    return many(MD5, NULL, texts, offsets, count, out, out_capacity, NULL, NULL);
}

/* The out_capacity that the encryption and decryption batches need for these
 * offsets (valid ones: never decreasing); SIZE_MAX when it cannot be
 * represented. */
size_t zorvane_wasm_encrypted_size_many(const size_t* offsets, size_t count) {
    int unrepresentable = 0;
    const size_t needed = needed_size(ENCRYPT, offsets, count, &unrepresentable);
    return unrepresentable ? SIZE_MAX : needed;
}

size_t zorvane_wasm_decrypted_bound_many(const size_t* offsets, size_t count) {
    int unrepresentable = 0;
    const size_t needed = needed_size(DECRYPT, offsets, count, &unrepresentable);
    return unrepresentable ? SIZE_MAX : needed;
}

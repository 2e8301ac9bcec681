/* The capacities of the package's *Many calls, which go to the core's batch
 * calls (zorvane_cipher_encrypt_hex_many, zorvane_cipher_decrypt_hex_many,
 * zorvane_md5_hex_many): what JavaScript allocates for a part of a batch,
 * found here in one call rather than one crossing into the module per text.
 *
 * Each is the sum of the core's size function over the texts of valid
 * offsets (count + 1 of them, never decreasing), SIZE_MAX when the sum cannot
 * be represented, which no wasm32 memory can give. A text whose own size
 * cannot be represented adds nothing: the batch call then fails as out of
 * memory, whatever the capacity. */
#include <stddef.h>
#include <stdint.h>

#include <zorvane/core.h>

static size_t sum_of(size_t (*size_of)(size_t), const size_t* offsets, size_t count) {
    size_t sum = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t size = size_of(offsets[i + 1] - offsets[i]);
        if (size > SIZE_MAX - sum) return SIZE_MAX;
        sum += size;
    }
    return sum;
}

size_t zorvane_wasm_encrypted_size_many(const size_t* offsets, size_t count) {
    return sum_of(zorvane_encrypted_size, offsets, count);
}

size_t zorvane_wasm_decrypted_bound_many(const size_t* offsets, size_t count) {
    return sum_of(zorvane_decrypted_bound, offsets, count);
}

// The encryption batch: every text of any batch gives what its one-text call
// gives, status included, the results one after another as out_offsets
// says, and nothing is written past the sum of the size function.
//
// Input: fuzz/batch_input.hpp.
#include <cstring>
#include <string>
#include <vector>

#include <zorvane/core.h>

#include "batch_input.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const zorvane::fuzz::Batch batch(in);
    zorvane_cipher* cipher = zorvane_cipher_new(batch.key.data(), batch.key.size());
    ZORVANE_FUZZ_CHECK(cipher != nullptr, "cipher");
    std::string out;
    std::vector<std::size_t> outOffsets;
    zorvane::fuzz::CheckAgainstOneTextCalls(
        batch,
        [&](const char* texts, const std::size_t* offsets, std::size_t n, char* o, std::size_t cap,
            std::size_t* outs, zorvane_status* statuses) {
            return zorvane_cipher_encrypt_hex_many(cipher, texts, offsets, n, o, cap, outs, statuses);
        },
        [&](const char* t, std::size_t n, char* o, std::size_t cap, std::size_t* written) {
            return zorvane_cipher_encrypt_hex(cipher, t, n, o, cap, written);
        },
        zorvane_encrypted_size, "hex of a text", out, outOffsets);
    zorvane_cipher_free(cipher);
    return 0;
}

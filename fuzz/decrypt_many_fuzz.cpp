// The decryption batch: every hex text of any batch gives what its one-text
// call gives, status and trailing-zero removal included, the results one
// after another as out_offsets says; after the last result `out` holds
// nothing but zeros and what the caller left there (no plain byte that was
// moved down), and nothing is written past the sum of the bounds.
//
// Input: fuzz/batch_input.hpp. Texts are often made of hex digits: each
// byte of a text is mapped to a digit unless its top bit is set.
#include <cstring>
#include <string>
#include <vector>

#include <zorvane/core.h>

#include "batch_input.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    zorvane::fuzz::Batch batch(in);
    const std::size_t n = batch.texts.size();
    batch.joined.resize(batch.offsets[0]);
    for (std::string& t : batch.texts) {
        for (char& ch : t) {
            if ((static_cast<unsigned char>(ch) & 0x80) == 0) ch = "0123456789ABCDEFabcdef"[ch % 22];
        }
        batch.joined += t;
    }
    zorvane_cipher* cipher = zorvane_cipher_new(batch.key.data(), batch.key.size());
    ZORVANE_FUZZ_CHECK(cipher != nullptr, "cipher");
    std::string out;
    std::vector<std::size_t> outOffsets;
    zorvane::fuzz::CheckAgainstOneTextCalls(
        batch,
        [&](const char* hexes, const std::size_t* offsets, std::size_t count, char* o, std::size_t cap,
            std::size_t* outs, zorvane_status* statuses) {
            return zorvane_cipher_decrypt_hex_many(cipher, hexes, offsets, count, o, cap, outs, statuses);
        },
        [&](const char* h, std::size_t hn, char* o, std::size_t cap, std::size_t* written) {
            return zorvane_cipher_decrypt_hex(cipher, h, hn, o, cap, written);
        },
        zorvane_decrypted_bound, "plain text of a text", out, outOffsets);
    const std::size_t need = out.size() - 1;
    for (std::size_t at = outOffsets[n]; at < need; ++at) {
        ZORVANE_FUZZ_CHECK(out[at] == '\0' || out[at] == '\xA5', "a plain byte left after the results");
    }
    zorvane_cipher_free(cipher);
    return 0;
}

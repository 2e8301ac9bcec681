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
    std::size_t need = 0;
    for (const std::string& t : batch.texts) need += zorvane_decrypted_bound(t.size());
    std::string out(need + 1, '\xA5');
    std::vector<std::size_t> outOffsets(n + 1);
    std::vector<zorvane_status> statuses(n);
    ZORVANE_FUZZ_CHECK(zorvane_cipher_decrypt_hex_many(cipher, batch.joined.data(), batch.offsets.data(), n,
                                                       out.data(), need, outOffsets.data(), statuses.data()) ==
                           ZORVANE_OK,
                       "batch refused");
    ZORVANE_FUZZ_CHECK(out[need] == '\xA5', "written past out_capacity");
    ZORVANE_FUZZ_CHECK(outOffsets[0] == 0, "first offset");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& h = batch.texts[i];
        std::string one(zorvane_decrypted_bound(h.size()), '\0');
        std::size_t written = 0;
        const zorvane_status status =
            zorvane_cipher_decrypt_hex(cipher, h.data(), h.size(), one.data(), one.size(), &written);
        ZORVANE_FUZZ_CHECK(statuses[i] == status, "status of a text");
        ZORVANE_FUZZ_CHECK(outOffsets[i + 1] >= outOffsets[i] && outOffsets[i + 1] - outOffsets[i] == written,
                           "size of a result");
        ZORVANE_FUZZ_CHECK(std::memcmp(out.data() + outOffsets[i], one.data(), written) == 0, "plain text of a text");
    }
    for (std::size_t at = outOffsets[n]; at < need; ++at) {
        ZORVANE_FUZZ_CHECK(out[at] == '\0' || out[at] == '\xA5', "a plain byte left after the results");
    }
    zorvane_cipher_free(cipher);
    return 0;
}

// The MD5 batch: the digest of every text of any batch, 32 digits each, one
// after another, as zorvane_md5_hex gives it; nothing past 32 * count.
//
// Input: fuzz/batch_input.hpp (its key is not used).
#include <cstring>
#include <string>

#include <zorvane/core.h>

#include "batch_input.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const zorvane::fuzz::Batch batch(in);
    const std::size_t n = batch.texts.size();
    std::string out(32 * n + 1, '\xA5');
    ZORVANE_FUZZ_CHECK(zorvane_md5_hex_many(batch.joined.data(), batch.offsets.data(), n, out.data(), 32 * n) ==
                           ZORVANE_OK,
                       "batch refused");
    ZORVANE_FUZZ_CHECK(out[32 * n] == '\xA5', "written past out_capacity");
    for (std::size_t i = 0; i < n; ++i) {
        char one[32];
        ZORVANE_FUZZ_CHECK(zorvane_md5_hex(batch.texts[i].data(), batch.texts[i].size(), one) == ZORVANE_OK, "md5");
        ZORVANE_FUZZ_CHECK(std::memcmp(out.data() + 32 * i, one, 32) == 0, "digest of a text");
    }
    return 0;
}

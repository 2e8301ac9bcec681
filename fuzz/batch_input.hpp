// A batch of texts from a fuzzer's input, as the batch calls take it: the
// key, then a count of bytes before the first text (offsets[0] need not be
// 0), then the texts, each as FuzzedDataProvider::ConsumeRandomLengthString
// reads it ("\;" ends one), up to 4,096 bytes each.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <zorvane/core.h>

#include "check.hpp"

namespace zorvane::fuzz {

struct Batch {
    std::string key;
    std::vector<std::string> texts;
    std::string joined;                // the lead bytes, then every text
    std::vector<std::size_t> offsets;  // count + 1 of them

    explicit Batch(FuzzedDataProvider& in) {
        key = in.ConsumeRandomLengthString(16);
        joined.assign(in.ConsumeIntegralInRange<std::size_t>(0, 7), '#');
        offsets.push_back(joined.size());
        while (in.remaining_bytes() > 0) {
            texts.push_back(in.ConsumeRandomLengthString(4096));
            joined += texts.back();
            offsets.push_back(joined.size());
        }
    }
};

// Runs a cipher batch call over `batch` into an `out` of exactly the sum of
// `sizeOf` over the texts, and checks each text against its one-text call
// `one`: status, size and bytes, the results one after another as
// out_offsets says, and nothing written past that sum. Gives `out` (with
// its guard byte after the sum) and the offsets for further checks.
template <class Many, class One, class SizeOf>
void CheckAgainstOneTextCalls(const Batch& batch, Many many, One one, SizeOf sizeOf, const char* what,
                              std::string& out, std::vector<std::size_t>& outOffsets) {
    const std::size_t n = batch.texts.size();
    std::size_t need = 0;
    for (const std::string& t : batch.texts) need += sizeOf(t.size());
    out.assign(need + 1, '\xA5');
    outOffsets.assign(n + 1, 0);
    std::vector<zorvane_status> statuses(n);
    ZORVANE_FUZZ_CHECK(many(batch.joined.data(), batch.offsets.data(), n, out.data(), need, outOffsets.data(),
                            statuses.data()) == ZORVANE_OK,
                       "batch refused");
    ZORVANE_FUZZ_CHECK(out[need] == '\xA5', "written past out_capacity");
    ZORVANE_FUZZ_CHECK(outOffsets[0] == 0, "first offset");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& t = batch.texts[i];
        std::string alone(sizeOf(t.size()), '\0');
        std::size_t written = 0;
        const zorvane_status status = one(t.data(), t.size(), alone.data(), alone.size(), &written);
        ZORVANE_FUZZ_CHECK(statuses[i] == status, "status of a text");
        ZORVANE_FUZZ_CHECK(outOffsets[i + 1] >= outOffsets[i] && outOffsets[i + 1] - outOffsets[i] == written,
                           "size of a result");
        ZORVANE_FUZZ_CHECK(std::memcmp(out.data() + outOffsets[i], alone.data(), written) == 0, what);
    }
}

}  // namespace zorvane::fuzz

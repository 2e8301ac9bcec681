// A batch of texts from a fuzzer's input, as the batch calls take it: the
// key, then a count of bytes before the first text (offsets[0] need not be
// 0), then the texts, each as FuzzedDataProvider::ConsumeRandomLengthString
// reads it ("\;" ends one), up to 4,096 bytes each.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace zorvane::fuzz

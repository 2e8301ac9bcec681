// MD5Update split at arbitrary points, empty pieces included, gives the
// digest of one call over the same bytes, and that of MD5PrintString and of
// the core's digest in parts; MD5Final leaves the whole context zero.
//
// Input: the message, then (read from the end) how many split points and
// the points themselves.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <zorvane/core.h>
#include <zorvane/zorvane.hpp>

#include "check.hpp"
#include "md5/reference.hpp"

using namespace zorvane;

namespace {

using namespace zorvane::md5;  // the reference routines of RFC 1321

Md5Digest Finish(MD5_CTX& context) {
    Md5Digest digest;
    MD5Final(digest.data(), &context);
    static const MD5_CTX zero = {};
    ZORVANE_FUZZ_CHECK(std::memcmp(&context, &zero, sizeof context) == 0, "context not zero after MD5Final");
    return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> points(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (auto& p : points) p = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> message = in.ConsumeRemainingBytes<std::uint8_t>();
    for (auto& p : points) p %= message.size() + 1;
    std::sort(points.begin(), points.end());
    points.push_back(message.size());

    MD5_CTX whole;
    MD5Init(&whole);
    MD5Update(&whole, message.data(), static_cast<std::uint32_t>(message.size()));
    const Md5Digest expected = Finish(whole);

    MD5_CTX split;
    MD5Init(&split);
    std::size_t at = 0;
    for (std::size_t p : points) {
        MD5Update(&split, message.data() + at, static_cast<std::uint32_t>(p - at));  // p == at: an empty piece
        at = p;
    }
    ZORVANE_FUZZ_CHECK(Finish(split) == expected, "split digest");

    // The core's digest in parts, split at the same points.
    zorvane_md5_state parts;
    zorvane_md5_init(&parts);
    at = 0;
    for (std::size_t p : points) {
        zorvane_md5_update(&parts, message.data() + at, p - at);
        at = p;
    }
    char hex[ZORVANE_MD5_HEX_SIZE];
    zorvane_md5_final(&parts, hex);
    ZORVANE_FUZZ_CHECK(std::string(hex, sizeof hex) == DigestToLowerHex(expected), "zorvane_md5_update in parts");

    const std::string text(message.begin(), message.end());
    ZORVANE_FUZZ_CHECK(DigestOfText(text) == expected, "DigestOfText");
    ZORVANE_FUZZ_CHECK(MD5PrintString(text) == DigestToLowerHex(expected), "MD5PrintString");
    return 0;
}

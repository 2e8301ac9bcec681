// Arbitrary bytes as hex: decryption never crashes, and either gives the
// plain text that the rules give or fails with exactly "Error: not a Hex
// String", through the C++ API and through the frame. The rules, as the
// OpenSSL oracle writes them out: pairs from the start, an odd last character
// never examined, a paired character outside 0-9 A-F a-f refuses the text,
// whole blocks deciphered, trailing zero bytes dropped.
//
// Input: the key, "\;", then the hex text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

#include "Zorvane/frame.hpp"
#include "check.hpp"
#include "openssl_oracle.hpp"

using namespace zorvane;

namespace {

constexpr char kNotHex[] = "Error: not a Hex String";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string hex = in.ConsumeRemainingBytesAsString();

    const auto expected = openssl_oracle::DecryptHex(hex, key);
    try {
        const std::string plain = DecryStrHex(hex, key);
        ZORVANE_FUZZ_CHECK(expected.has_value(), "a text that is not hex was accepted");
        ZORVANE_FUZZ_CHECK(plain == *expected, "plain text");
    } catch (const Exception& e) {
        ZORVANE_FUZZ_CHECK(!expected.has_value(), "a hex text was refused");
        ZORVANE_FUZZ_CHECK(std::strcmp(e.what(), kNotHex) == 0, "wrong message");
    }

    // The frame reads both arguments up to their first zero byte, and its
    // result is seen up to the first zero byte of the plain text.
    const std::string_view seenHex(hex.c_str());
    const auto seen = openssl_oracle::DecryptHex(seenHex, std::string_view(key.c_str()));
    frame::ResultSlot slot;
    common::Status status;
    const char* r = frame::DecryptText(slot, hex.c_str(), key.c_str(), status);
    const char* message = common::Message(status);
    if (seen) {
        ZORVANE_FUZZ_CHECK(r != nullptr, "the frame refused a hex text");
        ZORVANE_FUZZ_CHECK(std::string_view(r) == std::string_view(seen->c_str()), "frame plain text");
    } else {
        ZORVANE_FUZZ_CHECK(r == nullptr, "the frame accepted a text that is not hex");
        ZORVANE_FUZZ_CHECK(message != nullptr && std::strcmp(message, kNotHex) == 0, "frame message");
    }
    return 0;
}

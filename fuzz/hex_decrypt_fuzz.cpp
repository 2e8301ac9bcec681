// Arbitrary bytes as hex: decryption never crashes, and either gives the
// plain text that the rules give or fails with exactly "Error: not a Hex
// String", through the C++ API and through the frame. The rules, written out
// here: pairs from the start, an odd last character never examined, a paired
// character outside 0-9 A-F a-f refuses the text, whole blocks deciphered
// (OpenSSL), trailing zero bytes dropped.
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
#include "oracle.hpp"

using namespace zorvane;

namespace {

constexpr char kNotHex[] = "Error: not a Hex String";

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Model(std::string_view hex, std::string_view key) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = Digit(hex[i]);
        const int low = Digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return oracle::Des(key).DecryptAndStrip(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string hex = in.ConsumeRemainingBytesAsString();

    const auto expected = Model(hex, key);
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
    const auto seen = Model(seenHex, std::string_view(key.c_str()));
    frame::ResultSlot slot;
    const char* message = nullptr;
    const char* r = frame::DecryptText(slot, hex.c_str(), key.c_str(), &message);
    if (seen) {
        ZORVANE_FUZZ_CHECK(r != nullptr, "the frame refused a hex text");
        ZORVANE_FUZZ_CHECK(std::string_view(r) == std::string_view(seen->c_str()), "frame plain text");
    } else {
        ZORVANE_FUZZ_CHECK(r == nullptr, "the frame accepted a text that is not hex");
        ZORVANE_FUZZ_CHECK(message != nullptr && std::strcmp(message, kNotHex) == 0, "frame message");
    }
    return 0;
}

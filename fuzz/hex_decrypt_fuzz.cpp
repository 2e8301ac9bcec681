// Arbitrary bytes as hex: decryption never crashes, and either gives the
// plain text that the rules give or fails with exactly "Error: not a Hex
// String", through the C++ API and through the frame. The rules, as the
// OpenSSL oracle writes them out: pairs from the start, an odd last character
// never examined, a paired character outside 0-9 A-F a-f refuses the text,
// whole blocks deciphered, trailing zero bytes dropped. The core API's
// zorvane_hex_check names a bad digit exactly when decryption fails, and the
// first one; its whole-block call agrees with the text call before trimming.
//
// Input: the key, "\;", then the hex text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zorvane/core.h>
#include <zorvane/zorvane.hpp>

#include "frame/frame.hpp"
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

    std::size_t position = 0;
    const zorvane_hex_form form = zorvane_hex_check(hex.data(), hex.size(), &position);
    ZORVANE_FUZZ_CHECK((form == ZORVANE_HEX_NOT_A_DIGIT) == !expected.has_value(), "hex check and decryption disagree");
    if (form == ZORVANE_HEX_NOT_A_DIGIT) {
        const std::size_t first = hex.find_first_not_of("0123456789ABCDEFabcdef");
        ZORVANE_FUZZ_CHECK(first + 1 == position && position <= hex.size() / 2 * 2, "position of the bad digit");
    } else if (form == ZORVANE_HEX_WHOLE) {
        ZORVANE_FUZZ_CHECK(hex.size() % 16 == 0, "whole blocks");
        zorvane_cipher* cipher = zorvane_cipher_new(key.data(), key.size());
        std::string blocks(hex.size() / 2, '\0');
        std::size_t n = 0;
        ZORVANE_FUZZ_CHECK(cipher != nullptr && zorvane_cipher_decrypt_hex_blocks(cipher, hex.data(), hex.size(),
                                                                                  blocks.data(), blocks.size(),
                                                                                  &n) == ZORVANE_OK,
                           "block call");
        zorvane_cipher_free(cipher);
        blocks.erase(blocks.find_last_not_of('\0') + 1);
        ZORVANE_FUZZ_CHECK(blocks == *expected, "block call, trimmed once");
    }

    // The frame reads both arguments up to their first zero byte, and its
    // result is seen up to the first zero byte of the plain text.
    const std::string_view seenHex(hex.c_str());
    const auto seen = openssl_oracle::DecryptHex(seenHex, std::string_view(key.c_str()));
    frame::ResultSlot slot;
    zorvane_status status;
    const char* r = frame::DecryptText(slot, hex.c_str(), key.c_str(), status);
    const char* message = frame::FailureMessage(status);
    if (seen) {
        ZORVANE_FUZZ_CHECK(r != nullptr, "the frame refused a hex text");
        ZORVANE_FUZZ_CHECK(std::string_view(r) == std::string_view(seen->c_str()), "frame plain text");
    } else {
        ZORVANE_FUZZ_CHECK(r == nullptr, "the frame accepted a text that is not hex");
        ZORVANE_FUZZ_CHECK(message != nullptr && std::strcmp(message, kNotHex) == 0, "frame message");
    }
    return 0;
}

// Round trip: for any key and any text that does not end in a zero byte,
// decrypting the encryption gives the text back, through the C++ API (hex of
// either case), a prepared TextCipher, the core API's block calls in chunks
// and the frame. A text ending in a zero byte is refused with the exact
// message.
//
// Input: the key, "\;" (see FuzzedDataProvider::ConsumeRandomLengthString),
// then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <zorvane/core.h>
#include <zorvane/zorvane.hpp>

#include "frame/frame.hpp"
#include "check.hpp"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string text = in.ConsumeRemainingBytesAsString();

    if (!text.empty() && text.back() == '\0') {
        try {
            EncryStrHex(text, key);
            ZORVANE_FUZZ_CHECK(false, "a text ending in a zero byte was enciphered");
        } catch (const Exception& e) {
            ZORVANE_FUZZ_CHECK(std::strcmp(e.what(), "Error: the last char is NULL char.") == 0, "wrong message");
        }
    } else {
        const std::string hex = EncryStrHex(text, key);
        ZORVANE_FUZZ_CHECK(hex.size() == (text.size() + 7) / 8 * 16, "hex length");
        ZORVANE_FUZZ_CHECK(hex.find_first_not_of("0123456789ABCDEF") == std::string::npos, "hex digits");
        ZORVANE_FUZZ_CHECK(DecryStrHex(hex, key) == text, "round trip");
        std::string lower = hex;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        ZORVANE_FUZZ_CHECK(DecryStrHex(lower, key) == text, "round trip in lowercase");
        const TextCipher prepared(key);
        ZORVANE_FUZZ_CHECK(prepared.EncryptHex(text) == hex, "TextCipher encryption");
        ZORVANE_FUZZ_CHECK(prepared.DecryptHex(hex) == text, "TextCipher round trip");

        // In chunks of whole blocks, sized by the key's length.
        const std::size_t chunk = 8 * (1 + key.size() % 5);
        std::string padded = text, joined, plain;
        padded.resize(hex.size() / 2, '\0');
        zorvane_cipher* cipher = zorvane_cipher_new(key.data(), key.size());
        ZORVANE_FUZZ_CHECK(cipher != nullptr, "cipher");
        for (std::size_t at = 0; at < padded.size(); at += chunk) {
            const std::size_t n = std::min(chunk, padded.size() - at);
            std::string out(2 * n, '\0'), back(n, '\0');
            std::size_t size = 0;
            ZORVANE_FUZZ_CHECK(zorvane_cipher_encrypt_blocks_hex(cipher, padded.data() + at, n, out.data(), out.size(),
                                                                 &size) == ZORVANE_OK && size == 2 * n,
                               "block encryption");
            ZORVANE_FUZZ_CHECK(zorvane_cipher_decrypt_hex_blocks(cipher, out.data(), out.size(), back.data(),
                                                                 back.size(), &size) == ZORVANE_OK && size == n,
                               "block decryption");
            joined += out;
            plain += back;
        }
        zorvane_cipher_free(cipher);
        ZORVANE_FUZZ_CHECK(joined == hex, "chunks joined");
        ZORVANE_FUZZ_CHECK(plain == padded, "chunks deciphered");
    }

    // The frame sees each argument up to its first zero byte.
    const std::string seenText = text.substr(0, text.find('\0'));
    const std::string seenKey = key.substr(0, key.find('\0'));
    frame::ResultSlot slot;
    zorvane_status status;
    const char* r = frame::EncryptText(slot, text.c_str(), key.c_str(), status);
    ZORVANE_FUZZ_CHECK(r != nullptr, "frame encryption failed");
    const std::string hex = r;
    ZORVANE_FUZZ_CHECK(hex == EncryStrHex(seenText, seenKey), "frame encryption");
    r = frame::DecryptText(slot, hex.c_str(), key.c_str(), status);
    ZORVANE_FUZZ_CHECK(r != nullptr && seenText == r, "frame round trip");
    return 0;
}

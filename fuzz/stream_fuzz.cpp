// The streams: any text in any chunks gives what the one-text calls give.
// The text is encrypted in chunks and compared with the text call (a last
// zero byte refused by the final); then the same bytes, read as hex, are
// decrypted in chunks and compared with the text call, trailing zeros cut by
// the final's count, a bad pair refused by the update that completes it.
//
// Input: the key, "\;", the text; chunk sizes are taken from the input's
// last bytes (FuzzedDataProvider reads integers from the end).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zorvane/core.h>

#include "check.hpp"

namespace {

std::vector<std::size_t> Chunks(FuzzedDataProvider& in, std::size_t n) {
    std::vector<std::size_t> sizes;
    for (std::size_t at = 0; at < n;) {
        const std::size_t size = in.remaining_bytes() > 0 ? in.ConsumeIntegralInRange<std::size_t>(0, 40) : n - at;
        sizes.push_back(std::min(size, n - at));
        at += sizes.back();
    }
    return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string text = in.ConsumeRandomLengthString(4096);
    const std::vector<std::size_t> chunks = Chunks(in, text.size());
    zorvane_cipher* cipher = zorvane_cipher_new(key.data(), key.size());
    ZORVANE_FUZZ_CHECK(cipher != nullptr, "cipher");

    std::string hex(zorvane_encrypted_size(text.size()), '\0');
    std::size_t written = 0;
    const zorvane_status whole =
        zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), hex.data(), hex.size(), &written);
    zorvane_encrypt_stream e;
    ZORVANE_FUZZ_CHECK(zorvane_encrypt_stream_init(&e, cipher) == ZORVANE_OK, "init");
    std::string joined;
    std::size_t at = 0;
    for (const std::size_t n : chunks) {
        std::string out(zorvane_encrypt_stream_update_size(&e, n), '\0');
        ZORVANE_FUZZ_CHECK(zorvane_encrypt_stream_update(&e, text.data() + at, n, out.data(), out.size(), &written) ==
                               ZORVANE_OK && written == out.size(),
                           "encryption update");
        joined += out;
        at += n;
    }
    std::string last(zorvane_encrypt_stream_final_size(&e), '\0');
    const zorvane_status final = zorvane_encrypt_stream_final(&e, last.data(), last.size(), &written);
    ZORVANE_FUZZ_CHECK(final == whole, "the final's status is the text call's");
    if (whole == ZORVANE_OK) {
        ZORVANE_FUZZ_CHECK(joined + last == hex, "hex of the chunks joined");
    }

    std::string plain(zorvane_decrypted_bound(text.size()), '\0');
    const zorvane_status wholePlain =
        zorvane_cipher_decrypt_hex(cipher, text.data(), text.size(), plain.data(), plain.size(), &written);
    plain.resize(wholePlain == ZORVANE_OK ? written : 0);
    zorvane_decrypt_stream d;
    ZORVANE_FUZZ_CHECK(zorvane_decrypt_stream_init(&d, cipher) == ZORVANE_OK, "init");
    std::string deciphered;
    zorvane_status status = ZORVANE_OK;
    at = 0;
    for (const std::size_t n : chunks) {
        std::string out(zorvane_decrypt_stream_update_size(&d, n), '\0');
        status = zorvane_decrypt_stream_update(&d, text.data() + at, n, out.data(), out.size(), &written);
        if (status != ZORVANE_OK) {
            break;
        }
        ZORVANE_FUZZ_CHECK(written == out.size(), "decryption update");
        deciphered += out;
        at += n;
    }
    ZORVANE_FUZZ_CHECK(status == wholePlain, "the updates' status is the text call's");
    if (status == ZORVANE_OK) {
        unsigned long long zeros = 0;
        ZORVANE_FUZZ_CHECK(zorvane_decrypt_stream_final(&d, nullptr, 0, &written, &zeros) == ZORVANE_OK &&
                               zeros <= deciphered.size(),
                           "decryption final");
        ZORVANE_FUZZ_CHECK(deciphered.substr(0, deciphered.size() - zeros) == plain, "plain text of the chunks");
        ZORVANE_FUZZ_CHECK(deciphered.find_first_not_of('\0', deciphered.size() - zeros) == std::string::npos,
                           "only zero bytes cut");
    }
    zorvane_cipher_free(cipher);
    return 0;
}

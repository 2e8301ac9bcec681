// Differential against OpenSSL: for any key and text, the cipher bytes are
// OpenSSL's DES-ECB of the zero-padded text under the key block, the hex is
// theirs in uppercase, the digest is OpenSSL's MD5, and deciphering the text
// as cipher bytes gives OpenSSL's decryption of its whole blocks with the
// trailing zero bytes dropped.
//
// Input: the key, "\;", then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include <zorvane/zorvane.hpp>

#include "Des/reference.hpp"
#include "check.hpp"
#include "openssl_oracle.hpp"

using namespace zorvane;
using namespace zorvane::Des;  // the reference routines of FIPS 46-3

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const openssl_oracle::Des des(key);

    ZORVANE_FUZZ_CHECK(MD5PrintString(text) == openssl_oracle::Md5Hex(text), "digest");

    if (text.empty() || text.back() != '\0') {
        ZORVANE_FUZZ_CHECK(EncryptTextBlocks(text, key) == des.Encrypt(text), "cipher bytes");
        ZORVANE_FUZZ_CHECK(EncryStrHex(text, key) == des.EncryptHex(text), "hex cipher text");
    } else {
        try {
            EncryptTextBlocks(text, key);
            ZORVANE_FUZZ_CHECK(false, "a text ending in a zero byte was enciphered");
        } catch (const Des::ReferenceError& e) {
            ZORVANE_FUZZ_CHECK(std::strcmp(e.what(), "Error: the last char is NULL char.") == 0, "wrong message");
        }
    }

    ZORVANE_FUZZ_CHECK(DecryptTextBlocks(text, key) == des.DecryptAndStrip(text), "decryption");
    return 0;
}

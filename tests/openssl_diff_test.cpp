// Differential test: every service against OpenSSL's libcrypto doing the same
// job by hand (zero padding, key block, DES-ECB, hex; the oracle) on random
// inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <zorvane/zorvane.hpp>

#include "openssl_oracle.hpp"

namespace zorvane {
namespace {

TEST(OpenSslDifferential, RandomTextsAndKeys) {
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 10000; ++i) {
        std::string text(rng() % 301, '\0');
        for (auto& ch : text) ch = static_cast<char>(rng());
        if (!text.empty() && text.back() == '\0') text.back() = '\x01';
        std::string key(rng() % 21, '\0');
        for (auto& ch : key) ch = static_cast<char>(rng());

        const std::string hex = EncryStrHex(text, key);
        ASSERT_EQ(hex, openssl_oracle::EncryptHex(text, key)) << "case " << i;
        ASSERT_EQ(DecryStrHex(hex, key), text) << "case " << i;
        ASSERT_EQ(MD5PrintString(text), openssl_oracle::Md5Hex(text)) << "case " << i;
        // Deciphering what OpenSSL never enciphered: the text's bytes as
        // lowercase hex, a partial last block and an odd last digit included.
        const std::string cipherHex = openssl_oracle::ToHex(text, openssl_oracle::Case::kLower) + "a";
        ASSERT_EQ(DecryStrHex(cipherHex, key), openssl_oracle::DecryptHex(cipherHex, key).value()) << "case " << i;
    }
}

}  // namespace
}  // namespace zorvane

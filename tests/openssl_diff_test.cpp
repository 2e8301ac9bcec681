// Differential test: every service against OpenSSL's libcrypto doing the same
// job by hand (zero padding, key block, DES-ECB, hex) on random inputs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include <random>
#include <string>

#include <zorvane/zorvane.hpp>

namespace zorvane {
namespace {

std::string Hex(const unsigned char* p, std::size_t n, const char* digits) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string OpenSslEncryptHex(const std::string& text, const std::string& key) {
    DES_cblock keyBlock = {};
    for (std::size_t i = 0; i < 8 && i < key.size(); ++i) keyBlock[i] = static_cast<unsigned char>(key[i]);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);
    std::string padded = text;
    padded.resize((text.size() + 7) / 8 * 8, '\0');
    std::string out;
    for (std::size_t k = 0; k < padded.size(); k += 8) {
        DES_cblock in, res;
        std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(k), 8, in);
        DES_ecb_encrypt(&in, &res, &schedule, DES_ENCRYPT);
        out += Hex(res, 8, "0123456789ABCDEF");
    }
    return out;
}

std::string OpenSslMd5Hex(const std::string& text) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return Hex(digest, sizeof digest, "0123456789abcdef");
}

TEST(OpenSslDifferential, RandomTextsAndKeys) {
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 10000; ++i) {
        std::string text(rng() % 301, '\0');
        for (auto& ch : text) ch = static_cast<char>(rng());
        if (!text.empty() && text.back() == '\0') text.back() = '\x01';
        std::string key(rng() % 21, '\0');
        for (auto& ch : key) ch = static_cast<char>(rng());

        const std::string hex = EncryStrHex(text, key);
        ASSERT_EQ(hex, OpenSslEncryptHex(text, key)) << "case " << i;
        ASSERT_EQ(DecryStrHex(hex, key), text) << "case " << i;
        ASSERT_EQ(MD5PrintString(text), OpenSslMd5Hex(text)) << "case " << i;
    }
}

}  // namespace
}  // namespace zorvane

// OpenSSL's libcrypto doing each job by hand, as the independent answer that
// the reliability tests and the fuzz targets compare the library with:
// key block, zero padding, DES-ECB block by block, hex, MD5.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/md5.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zorvane::oracle {

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerDigits[] = "0123456789abcdef";

inline void AppendHex(std::string& out, const unsigned char* p, std::size_t n, const char* digits) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
}

// The key zero-padded to 8 bytes, then its first 8, scheduled by OpenSSL.
class Des {
public:
    explicit Des(std::string_view key) {
        DES_cblock block = {};
        std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
        DES_set_key_unchecked(&block, &schedule_);
    }

    // DES-ECB of `text` zero-padded to whole blocks, appended to `out` as raw bytes.
    void Encrypt(std::string_view text, std::string& out) const {
        for (std::size_t k = 0; k < text.size(); k += 8) {
            DES_cblock in = {}, res;
            std::memcpy(in, text.data() + k, text.size() - k < 8 ? text.size() - k : 8);
            DES_ecb_encrypt(&in, &res, &schedule_, DES_ENCRYPT);
            out.append(reinterpret_cast<const char*>(res), 8);
        }
    }

    // The same, appended as uppercase hex.
    void EncryptHex(std::string_view text, std::string& out) const {
        std::string raw;
        Encrypt(text, raw);
        AppendHex(out, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), kUpperDigits);
    }

    // Deciphers the whole blocks of `cipher` (a partial tail is ignored) and
    // drops every zero byte at the end.
    std::string DecryptAndStrip(std::string_view cipher) const {
        std::string out;
        for (std::size_t k = 0; k + 8 <= cipher.size(); k += 8) {
            DES_cblock in, res;
            std::memcpy(in, cipher.data() + k, 8);
            DES_ecb_encrypt(&in, &res, &schedule_, DES_DECRYPT);
            out.append(reinterpret_cast<const char*>(res), 8);
        }
        while (!out.empty() && out.back() == '\0') {
            out.pop_back();
        }
        return out;
    }

private:
    mutable DES_key_schedule schedule_;
};

inline std::string EncryptHex(std::string_view text, std::string_view key) {
    std::string out;
    Des(key).EncryptHex(text, out);
    return out;
}

inline std::string Md5Hex(std::string_view text) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string out;
    AppendHex(out, digest, sizeof digest, kLowerDigits);
    return out;
}

}  // namespace zorvane::oracle

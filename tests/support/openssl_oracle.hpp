// Tests and benchmarks only. OpenSSL's libcrypto doing each job of the
// library by hand: the independent answer that the tests and fuzz targets
// compare the library with, and the benchmark's peer. So that the benchmark
// compares like with like, it is written as tightly as the calls allow: hex
// goes straight into a string of its final size through a table of digit
// pairs, whole blocks are enciphered where they lie, and only the last
// partial block is copied to be zero-padded.
//
// The format rules, as written here: the key block is the key zero-padded to
// 8 bytes, then its first 8; encryption zero-pads the text to whole blocks
// (DES-ECB, uppercase hex); decryption reads hex digits of either case in
// pairs from the start, never looks at an odd last character, refuses the
// text if any paired character is no digit, deciphers the whole blocks
// (a partial last block is converted, then ignored) and drops every zero byte
// at the end.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/md5.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::openssl_oracle {

namespace detail {

struct HexPairs {
    char pair[256][2];
};

constexpr HexPairs MakeHexPairs(const char* digits) {
    HexPairs t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.pair[b][0] = digits[b >> 4];
        t.pair[b][1] = digits[b & 15];
    }
    return t;
}

// Digit value of each byte, -1 for a byte that is no hex digit.
struct DigitValues {
    signed char value[256];
};

constexpr DigitValues MakeDigitValues() {
    DigitValues t{};
    for (int c = 0; c < 256; ++c) {
        t.value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                     : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                     : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                            : -1;
    }
    return t;
}

inline constexpr HexPairs kUpper = MakeHexPairs("0123456789ABCDEF");
inline constexpr HexPairs kLower = MakeHexPairs("0123456789abcdef");
inline constexpr DigitValues kDigits = MakeDigitValues();

inline void WriteHex(const unsigned char* p, std::size_t n, char* out, const HexPairs& t) {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, t.pair[p[i]], 2);
}

}  // namespace detail

enum class Case { kUpper, kLower };

inline std::string ToHex(std::string_view bytes, Case c) {
    std::string hex(2 * bytes.size(), '\0');
    detail::WriteHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                     c == Case::kUpper ? detail::kUpper : detail::kLower);
    return hex;
}

// The cipher bytes of the whole blocks of a hex text, or nullopt when a
// paired character is no hex digit.
inline std::optional<std::string> HexToBlocks(std::string_view hex) {
    const std::size_t pairs = hex.size() / 2, bytes = pairs / 8 * 8;
    const auto* h = reinterpret_cast<const unsigned char*>(hex.data());
    std::string blocks(bytes, '\0');
    auto* p = reinterpret_cast<unsigned char*>(blocks.data());
    int bad = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int hi = detail::kDigits.value[h[2 * i]], lo = detail::kDigits.value[h[2 * i + 1]];
        bad |= hi | lo;
        p[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    for (std::size_t i = 2 * bytes; i < 2 * pairs; ++i) bad |= detail::kDigits.value[h[i]];
    if (bad < 0) return std::nullopt;
    return blocks;
}

// A key scheduled by OpenSSL. The legacy calls take non-const pointers to
// the input block and to the schedule, which they only read.
class Des {
public:
    explicit Des(std::string_view key) {
        DES_cblock block = {};
        std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
        DES_set_key_unchecked(&block, &schedule_);
    }

    // DES-ECB of the zero-padded text, as raw bytes.
    std::string Encrypt(std::string_view text) const {
        std::string out(Padded(text.size()), '\0');
        Encrypt(text, reinterpret_cast<unsigned char*>(out.data()),
                [](const DES_cblock& c, unsigned char* o) { std::memcpy(o, c, 8); }, 8);
        return out;
    }

    // The same as uppercase hex.
    std::string EncryptHex(std::string_view text) const {
        std::string hex(2 * Padded(text.size()), '\0');
        Encrypt(text, reinterpret_cast<unsigned char*>(hex.data()),
                [](const DES_cblock& c, unsigned char* o) {
                    detail::WriteHex(c, 8, reinterpret_cast<char*>(o), detail::kUpper);
                },
                16);
        return hex;
    }

    // Deciphers the whole blocks of `cipher` (a partial tail is ignored) and
    // drops every zero byte at the end.
    std::string DecryptAndStrip(std::string_view cipher) const {
        std::string plain(cipher.substr(0, cipher.size() / 8 * 8));
        DecryptInPlace(plain);
        return plain;
    }

    std::optional<std::string> DecryptHex(std::string_view hex) const {
        std::optional<std::string> plain = HexToBlocks(hex);
        if (plain) DecryptInPlace(*plain);
        return plain;
    }

    // `blocks` a whole number of blocks, deciphered in place, then stripped.
    void DecryptInPlace(std::string& blocks) const {
        auto* p = reinterpret_cast<unsigned char*>(blocks.data());
        DES_cblock res;
        for (std::size_t k = 0; k + 8 <= blocks.size(); k += 8) {
            DES_ecb_encrypt(reinterpret_cast<DES_cblock*>(p + k), &res, &schedule_, DES_DECRYPT);
            std::memcpy(p + k, res, 8);
        }
        std::size_t end = blocks.size();
        while (end > 0 && p[end - 1] == 0) --end;
        blocks.resize(end);
    }

private:
    static std::size_t Padded(std::size_t n) { return (n + 7) / 8 * 8; }

    // Each cipher block goes to `put`, `step` output bytes per block.
    template <class Put>
    void Encrypt(std::string_view text, unsigned char* out, Put put, std::size_t step) const {
        const std::size_t whole = text.size() / 8, tail = text.size() % 8;
        auto* in = reinterpret_cast<DES_cblock*>(const_cast<char*>(text.data()));
        DES_cblock res;
        for (std::size_t k = 0; k < whole; ++k) {
            DES_ecb_encrypt(in + k, &res, &schedule_, DES_ENCRYPT);
            put(res, out + step * k);
        }
        if (tail != 0) {
            DES_cblock last = {};
            std::memcpy(last, in + whole, tail);
            DES_ecb_encrypt(&last, &res, &schedule_, DES_ENCRYPT);
            put(res, out + step * whole);
        }
    }

    mutable DES_key_schedule schedule_;
};

inline std::string EncryptHex(std::string_view text, std::string_view key) { return Des(key).EncryptHex(text); }

// Every pair is converted before the key is scheduled, as the library does.
inline std::optional<std::string> DecryptHex(std::string_view hex, std::string_view key) {
    std::optional<std::string> plain = HexToBlocks(hex);
    if (plain) Des(key).DecryptInPlace(*plain);
    return plain;
}

inline std::string Md5Hex(std::string_view text) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex(2 * MD5_DIGEST_LENGTH, '\0');
    detail::WriteHex(digest, sizeof digest, hex.data(), detail::kLower);
    return hex;
}

}  // namespace zorvane::openssl_oracle

// A 256 MiB text through the C++ API against OpenSSL, compared piece by piece
// so that a difference is reported at its offset. Slow with a bit-by-bit DES,
// so it is registered only in 64-bit release builds that ask for it (label big).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

#include "oracle.hpp"

namespace zorvane {
namespace {

constexpr std::size_t kTextSize = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;  // a multiple of the block size
const std::string kKey = "big-key!";

// Every byte value, zero included, from a fixed generator; the last byte is
// not zero, since a text that ends in one cannot be enciphered.
std::string BigText() {
    std::string text(kTextSize, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(text.data() + i, &x, 8);
    }
    text.back() = 'z';
    return text;
}

// Offset of the first byte where the two differ (npos when equal), so that a
// failure names a place instead of printing megabytes.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
    if (a == b) return std::string_view::npos;
    const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(pa - a.begin());
}

class Stopwatch {
public:
    void Report(const char* what, std::size_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - start_).count();
        std::printf("%s: %.1f s, %.2f MiB/s\n", what, s, static_cast<double>(bytes) / (1 << 20) / s);
        start_ = now;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST(BigInput, DigestAndCipherOf256MiBMatchOpenSsl) {
    const std::string text = BigText();
    Stopwatch watch;
    EXPECT_EQ(MD5PrintString(text), oracle::Md5Hex(text));
    watch.Report("MD5PrintString, 256 MiB", text.size());

    const std::string hex = EncryStrHex(text, kKey);
    watch.Report("EncryStrHex, 256 MiB", text.size());
    ASSERT_EQ(hex.size(), 2 * text.size());
    const oracle::Des des(kKey);
    std::string expected;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        expected.clear();
        des.EncryptHex(std::string_view(text).substr(at, kPiece), expected);
        ASSERT_EQ(FirstDifference(std::string_view(hex).substr(2 * at, expected.size()), expected),
                  std::string_view::npos)
            << "in the hex of the piece at text offset " << at;
    }
}

TEST(BigInput, DecryptionOf512MiBOfHexGivesTheTextBack) {
    const std::string text = BigText();
    std::string hex;
    hex.reserve(2 * text.size());
    const oracle::Des des(kKey);
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        des.EncryptHex(std::string_view(text).substr(at, kPiece), hex);
    }
    Stopwatch watch;
    const std::string plain = DecryStrHex(hex, kKey);
    watch.Report("DecryStrHex, 512 MiB of hex", text.size());
    ASSERT_EQ(plain.size(), text.size());
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        ASSERT_EQ(FirstDifference(std::string_view(plain).substr(at, kPiece), std::string_view(text).substr(at, kPiece)),
                  std::string_view::npos)
            << "in the plain text of the piece at offset " << at;
    }
}

}  // namespace
}  // namespace zorvane

// Decryption of hex texts of every length from 0 to 40 and of every byte value
// at every position of a short hex text, through the C++ API and through the
// frame, against the OpenSSL oracle, which is written from the format rules
// alone: characters are read in pairs from the start, an odd last character
// is never examined, a paired character outside 0-9, A-F, a-f refuses the
// whole text, whole blocks are deciphered and trailing zero bytes are dropped.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

#include "frame/frame.hpp"
#include "openssl_oracle.hpp"

namespace zorvane {
namespace {

constexpr char kNotHex[] = "Error: not a Hex String";
const std::string kKey = "hostile";

// "result:<text>" or "error:<message>", for one readable comparison.
std::string ViaApi(const std::string& hex) {
    try {
        return "result:" + DecryStrHex(hex, kKey);
    } catch (const Exception& e) {
        return std::string("error:") + e.what();
    }
}

// The frame reads the text only up to its first zero byte, and its result is
// seen up to the first zero byte of the plain text.
std::string ViaFrame(const std::string& hex) {
    thread_local frame::ResultSlot slot;
    zorvane_status status;
    const char* r = frame::DecryptText(slot, hex.c_str(), kKey.c_str(), status);
    const char* message = frame::FailureMessage(status);
    if (r != nullptr) return std::string("result:") + r;
    return std::string("error:") + (message != nullptr ? message : "(no message)");
}

std::string Expected(std::string_view hex, bool frame) {
    if (frame) hex = hex.substr(0, hex.find('\0'));
    const auto plain = openssl_oracle::DecryptHex(hex, kKey);
    if (!plain) return std::string("error:") + kNotHex;
    return "result:" + (frame ? plain->substr(0, plain->find('\0')) : *plain);
}

// Hex digits in both cases whose whole blocks decipher to text with zero
// bytes inside and at the end, so stripping and cutting both show.
std::string HexOfLength(std::size_t n) {
    using namespace std::string_literals;
    const std::string cipher = openssl_oracle::Des(kKey).Encrypt("ab\0cdefghijklmn\0\0\0"s);
    std::string hex = openssl_oracle::ToHex(cipher, openssl_oracle::Case::kLower);
    for (std::size_t i = 0; i < hex.size(); i += 3) {
        hex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    while (hex.size() < n) hex += hex;
    return hex.substr(0, n);
}

TEST(HostileHex, EveryLengthFromZeroToForty) {
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string hex = HexOfLength(n);
        EXPECT_EQ(ViaApi(hex), Expected(hex, false)) << "length " << n;
        EXPECT_EQ(ViaFrame(hex), Expected(hex, true)) << "length " << n;
    }
}

// Two whole blocks, one pair more and an odd last character: every byte value
// at every position, so each position of a pair and the unexamined last
// character meet every digit, non-digit and the zero byte.
TEST(HostileHex, EveryByteValueAtEveryPosition) {
    const std::string base = HexOfLength(35);
    int refused = 0;
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
        for (int value = 0; value < 256; ++value) {
            std::string hex = base;
            hex[pos] = static_cast<char>(value);
            const std::string api = ViaApi(hex);
            ASSERT_EQ(api, Expected(hex, false)) << "byte " << value << " at " << pos;
            ASSERT_EQ(ViaFrame(hex), Expected(hex, true)) << "byte " << value << " at " << pos;
            refused += api.starts_with("error:");
        }
    }
    // 34 paired positions, each refusing the 256 - 22 values that are no digit.
    EXPECT_EQ(refused, 34 * (256 - 22));
}

// The frame measures its key only once every pair has converted: with a bad
// pair anywhere, in a whole block or in a partial last one, a key address in
// unreadable memory is never touched.
TEST(HostileHex, FrameNeverReadsTheKeyOfABadText) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const char* unreadableKey = static_cast<const char*>(mem);
    const std::string good = HexOfLength(36);
    frame::ResultSlot slot;
    for (const std::size_t pos : {0u, 17u, 31u, 32u, 35u}) {
        std::string hex = good;
        hex[pos] = 'x';
        zorvane_status status;
        EXPECT_EQ(frame::DecryptText(slot, hex.c_str(), unreadableKey, status), nullptr) << pos;
        EXPECT_STREQ(frame::FailureMessage(status), kNotHex) << pos;
    }
    munmap(mem, page);
}

}  // namespace
}  // namespace zorvane

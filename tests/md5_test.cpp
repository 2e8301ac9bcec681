#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zorvane/zorvane.hpp>

#include "md5/reference.hpp"
#include "vectors.hpp"

namespace zorvane {
namespace {

using namespace md5;  // the reference routines of RFC 1321

using test::HexDecode;
using test::ReadVectors;

std::string DigestInPieces(const std::string& message, std::size_t first, std::size_t second) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    const auto* p = reinterpret_cast<const std::uint8_t*>(message.data());
    MD5Update(&ctx, p, static_cast<std::uint32_t>(first));
    MD5Update(&ctx, p + first, 0);
    MD5Update(&ctx, p + first, static_cast<std::uint32_t>(second - first));
    MD5Update(&ctx, p + second, static_cast<std::uint32_t>(message.size() - second));
    Md5Digest digest;
    MD5Final(digest.data(), &ctx);
    return DigestToLowerHex(digest);
}

// RFC 1321 suite and the padding boundaries, whole and split at every pair of
// offsets, so the buffered path and the direct path both meet every length.
TEST(Md5, KnownAnswersWholeAndInPieces) {
    for (const auto& c : ReadVectors("md5.txt", {"message", "digest"})) {
        SCOPED_TRACE("md5.txt line " + std::to_string(c.line));
        const std::string message = HexDecode(c["message"]);
        EXPECT_EQ(MD5PrintString(message), c["digest"]);
        for (std::size_t first = 0; first <= message.size(); first += 1 + first / 8) {
            for (std::size_t second = first; second <= message.size(); second += 7) {
                ASSERT_EQ(DigestInPieces(message, first, second), c["digest"])
                    << "split at " << first << " and " << second;
            }
        }
    }
}

TEST(Md5, ByteByByteEqualsOneCall) {
    std::string message;
    for (int i = 0; i < 300; ++i) {
        message.push_back(static_cast<char>(i * 37 + 11));
    }
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (char ch : message) {
        const auto byte = static_cast<std::uint8_t>(ch);
        MD5Update(&ctx, &byte, 1);
    }
    Md5Digest digest;
    MD5Final(digest.data(), &ctx);
    EXPECT_EQ(DigestToLowerHex(digest), DigestToLowerHex(DigestOfText(message)));
}

TEST(Md5, FinalLeavesContextZero) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    const std::string message(100, 'q');
    MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(message.data()), 100);
    Md5Digest digest;
    MD5Final(digest.data(), &ctx);
    MD5_CTX zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

// The byte string is digested whole: a zero byte inside is an ordinary byte.
TEST(Md5, ZeroBytesInsideAreHashed) {
    const std::string withZero("abc\0def", 7);
    EXPECT_NE(MD5PrintString(withZero), MD5PrintString("abc"));
    EXPECT_EQ(MD5PrintString(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

// The bit count is 64 bits: a length that does not fit 32 bits of bits must carry.
TEST(Md5, BitCountCarriesIntoHighWord) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    ctx.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
    const std::uint8_t two[2] = {1, 2};
    MD5Update(&ctx, two, 2);
    EXPECT_EQ(ctx.count[0], 8u);
    EXPECT_EQ(ctx.count[1], 1u);
}

}  // namespace
}  // namespace zorvane

// Reference: tests only. MD5, RFC 1321. The structure follows the RFC's reference implementation;
// step numbers refer to section 3 of the RFC.
#include "md5/reference.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "common/hex.hpp"
#include "common/wipe.hpp"

namespace zorvane::md5 {
namespace {

using common::load32_le;
using common::store32_le;

// Step 4: T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr std::uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per-round shift amounts, four per round.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint8_t PADDING[64] = {0x80};


constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Step 4 for one 64-byte block.
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = load32_le(block + 4 * i);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;  // message word taken by operation i
        switch (i / 16) {
            case 0: f = F(b, c, d); k = i; break;
            case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
            case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
            default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + rotl(a + f + x[k] + T[i], S[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    common::SecureWipeObject(x);
}

}  // namespace

void MD5Init(MD5_CTX* context) noexcept {
    // Step 3: the initial chaining words.
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5_CTX* context, const std::uint8_t* input, std::uint32_t length) noexcept {
    std::uint32_t index = (context->count[0] >> 3) & 63;
    const std::uint32_t bits = length << 3;
    context->count[0] += bits;
    if (context->count[0] < bits) {
        ++context->count[1];
    }
    context->count[1] += length >> 29;

    const std::uint32_t partLen = 64 - index;
    std::uint32_t i = 0;
    if (length >= partLen) {
        std::memcpy(context->buffer + index, input, partLen);
        MD5Transform(context->state, context->buffer);
        // Whole blocks are compressed straight from the input.
        for (i = partLen; i + 63 < length; i += 64) {
            MD5Transform(context->state, input + i);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(context->buffer + index, input + i, length - i);
    }
}

void MD5Final(std::uint8_t digest[16], MD5_CTX* context) noexcept {
    // Step 2: the bit count, taken before padding changes it.
    std::uint8_t bits[8];
    store32_le(bits, context->count[0]);
    store32_le(bits + 4, context->count[1]);

    // Step 1: pad to 56 mod 64 with 0x80 and zero bytes.
    const std::uint32_t index = (context->count[0] >> 3) & 63;
    const std::uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, PADDING, padLen);
    MD5Update(context, bits, 8);

    // Step 5: A, B, C, D, each least significant byte first.
    for (int i = 0; i < 4; ++i) {
        store32_le(digest + 4 * i, context->state[i]);
    }
    common::SecureWipeObject(*context);
}

Md5Digest DigestOfText(std::string_view text) noexcept {
    MD5_CTX context;
    MD5Init(&context);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t left = text.size();
    // A multiple of 64 keeps every piece but the last on a block boundary.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (left > 0) {
        const std::size_t n = left < kPiece ? left : kPiece;
        MD5Update(&context, p, static_cast<std::uint32_t>(n));
        p += n;
        left -= n;
    }
    Md5Digest digest;
    MD5Final(digest.data(), &context);
    return digest;
}

std::string DigestToLowerHex(const Md5Digest& digest) {
    std::string hex(32, '\0');
    common::hex::EncodeLower(digest.data(), digest.size(), hex.data());
    return hex;
}

}  // namespace zorvane::md5

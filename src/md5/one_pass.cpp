#include "md5/one_pass.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "common/wipe.hpp"

namespace zorvane::md5::one_pass {
namespace {

using common::load32_le;

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One operation of each round. `m` is the message word plus the constant,
// added first: it does not depend on the previous operation, so it leaves
// the chain through b as short as the round function allows.
template <int S>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t m) {
    a += m;
    a += ((c ^ d) & b) ^ d;  // F = (b & c) | (~b & d)
    a = Rotl(a, S) + b;
}

template <int S>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t m) {
    // G = (b & d) | (c & ~d): the two terms share no bit, so the OR is a sum,
    // and the term without b is added before b is known.
    a += m;
    a += c & ~d;
    a += b & d;
    a = Rotl(a, S) + b;
}

template <int S>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t m) {
    a += m;
    a += (c ^ d) ^ b;
    a = Rotl(a, S) + b;
}

template <int S>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t m) {
    a += m;
    a += c ^ (b | ~d);
    a = Rotl(a, S) + b;
}

// Step 4 of RFC 1321 over `blocks` consecutive 64-byte blocks.
void Compress(std::uint32_t state[4], const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32_le(p + 4 * i);
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        StepF<7>(a, b, c, d, x[0] + 0xd76aa478);
        StepF<12>(d, a, b, c, x[1] + 0xe8c7b756);
        StepF<17>(c, d, a, b, x[2] + 0x242070db);
        StepF<22>(b, c, d, a, x[3] + 0xc1bdceee);
        StepF<7>(a, b, c, d, x[4] + 0xf57c0faf);
        StepF<12>(d, a, b, c, x[5] + 0x4787c62a);
        StepF<17>(c, d, a, b, x[6] + 0xa8304613);
        StepF<22>(b, c, d, a, x[7] + 0xfd469501);
        StepF<7>(a, b, c, d, x[8] + 0x698098d8);
        StepF<12>(d, a, b, c, x[9] + 0x8b44f7af);
        StepF<17>(c, d, a, b, x[10] + 0xffff5bb1);
        StepF<22>(b, c, d, a, x[11] + 0x895cd7be);
        StepF<7>(a, b, c, d, x[12] + 0x6b901122);
        StepF<12>(d, a, b, c, x[13] + 0xfd987193);
        StepF<17>(c, d, a, b, x[14] + 0xa679438e);
        StepF<22>(b, c, d, a, x[15] + 0x49b40821);

        StepG<5>(a, b, c, d, x[1] + 0xf61e2562);
        StepG<9>(d, a, b, c, x[6] + 0xc040b340);
        StepG<14>(c, d, a, b, x[11] + 0x265e5a51);
        StepG<20>(b, c, d, a, x[0] + 0xe9b6c7aa);
        StepG<5>(a, b, c, d, x[5] + 0xd62f105d);
        StepG<9>(d, a, b, c, x[10] + 0x02441453);
        StepG<14>(c, d, a, b, x[15] + 0xd8a1e681);
        StepG<20>(b, c, d, a, x[4] + 0xe7d3fbc8);
        StepG<5>(a, b, c, d, x[9] + 0x21e1cde6);
        StepG<9>(d, a, b, c, x[14] + 0xc33707d6);
        StepG<14>(c, d, a, b, x[3] + 0xf4d50d87);
        StepG<20>(b, c, d, a, x[8] + 0x455a14ed);
        StepG<5>(a, b, c, d, x[13] + 0xa9e3e905);
        StepG<9>(d, a, b, c, x[2] + 0xfcefa3f8);
        StepG<14>(c, d, a, b, x[7] + 0x676f02d9);
        StepG<20>(b, c, d, a, x[12] + 0x8d2a4c8a);

        StepH<4>(a, b, c, d, x[5] + 0xfffa3942);
        StepH<11>(d, a, b, c, x[8] + 0x8771f681);
        StepH<16>(c, d, a, b, x[11] + 0x6d9d6122);
        StepH<23>(b, c, d, a, x[14] + 0xfde5380c);
        StepH<4>(a, b, c, d, x[1] + 0xa4beea44);
        StepH<11>(d, a, b, c, x[4] + 0x4bdecfa9);
        StepH<16>(c, d, a, b, x[7] + 0xf6bb4b60);
        StepH<23>(b, c, d, a, x[10] + 0xbebfbc70);
        StepH<4>(a, b, c, d, x[13] + 0x289b7ec6);
        StepH<11>(d, a, b, c, x[0] + 0xeaa127fa);
        StepH<16>(c, d, a, b, x[3] + 0xd4ef3085);
        StepH<23>(b, c, d, a, x[6] + 0x04881d05);
        StepH<4>(a, b, c, d, x[9] + 0xd9d4d039);
        StepH<11>(d, a, b, c, x[12] + 0xe6db99e5);
        StepH<16>(c, d, a, b, x[15] + 0x1fa27cf8);
        StepH<23>(b, c, d, a, x[2] + 0xc4ac5665);

        StepI<6>(a, b, c, d, x[0] + 0xf4292244);
        StepI<10>(d, a, b, c, x[7] + 0x432aff97);
        StepI<15>(c, d, a, b, x[14] + 0xab9423a7);
        StepI<21>(b, c, d, a, x[5] + 0xfc93a039);
        StepI<6>(a, b, c, d, x[12] + 0x655b59c3);
        StepI<10>(d, a, b, c, x[3] + 0x8f0ccc92);
        StepI<15>(c, d, a, b, x[10] + 0xffeff47d);
        StepI<21>(b, c, d, a, x[1] + 0x85845dd1);
        StepI<6>(a, b, c, d, x[8] + 0x6fa87e4f);
        StepI<10>(d, a, b, c, x[15] + 0xfe2ce6e0);
        StepI<15>(c, d, a, b, x[6] + 0xa3014314);
        StepI<21>(b, c, d, a, x[13] + 0x4e0811a1);
        StepI<6>(a, b, c, d, x[4] + 0xf7537e82);
        StepI<10>(d, a, b, c, x[11] + 0xbd3af235);
        StepI<15>(c, d, a, b, x[2] + 0x2ad7d2bb);
        StepI<21>(b, c, d, a, x[9] + 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

void AddBlocks(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept {
    if (count > 0) Compress(state, blocks, count);
}

Md5Digest Finish(std::uint32_t state[4], const std::uint8_t* rest, std::uint64_t textSize) noexcept {
    // The rest, 0x80, zero bytes to 56 mod 64, the bit count: one or two blocks.
    const std::size_t restSize = static_cast<std::size_t>(textSize % 64);
    std::uint8_t last[128] = {};
    if (restSize > 0) std::memcpy(last, rest, restSize);
    last[restSize] = 0x80;
    const std::size_t lastBlocks = restSize < 56 ? 1 : 2;
    const std::uint64_t bits = textSize << 3;  // modulo 2^64
    common::store32_le(last + 64 * lastBlocks - 8, static_cast<std::uint32_t>(bits));
    common::store32_le(last + 64 * lastBlocks - 4, static_cast<std::uint32_t>(bits >> 32));
    Compress(state, last, lastBlocks);
    common::SecureWipe(last, restSize);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i) common::store32_le(digest.data() + 4 * i, state[i]);
    return digest;
}

Md5Digest Digest(std::string_view text) noexcept {
    std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t whole = text.size() / 64;
    AddBlocks(state, p, whole);
    return Finish(state, p + 64 * whole, text.size());
}

}  // namespace zorvane::md5::one_pass

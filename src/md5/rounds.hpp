// Ships. Step 4 of RFC 1321, the four rounds over one 64-byte block, written
// once for a word type V: std::uint32_t for one text (md5/scalar), or a vector
// of 32-bit lanes with one text a lane (lanes). Every operation is an add,
// a bitwise function or a rotation by a constant: nothing depends on the
// text but the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zorvane::md5::rounds {

// T[i] = floor(2^32 * abs(sin(i + 1))), RFC 1321 step 4.
inline constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The shifts s of each round, S11..S44 in RFC 1321.
inline constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word k of operation i, [abcd k s i] in RFC 1321: in order in
// round 1, then from 1 by 5, from 5 by 3 and from 0 by 7, modulo 16.
constexpr int Word(int i) {
    const int j = i % 16;
    switch (i / 16) {
        case 0: return j;
        case 1: return (1 + 5 * j) % 16;
        case 2: return (5 + 3 * j) % 16;
        default: return (7 * j) % 16;
    }
}

// The same as a constant of each operation, so that no build calls Word at
// run time.
template <int I>
inline constexpr int kWord = Word(I);

// The chaining words before the first block: A, B, C, D of step 3.
inline constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Always inlined: the vector instantiations live in files built for one
// instruction set, which must define no code of their own but their entry
// points.
template <int S, class V>
[[gnu::always_inline]] inline V Rotl(V x) {
    return (x << S) | (x >> (32 - S));
}

// Operation i: a = b + ((a + fun(b, c, d) + X[k] + T[i]) <<< s). X[k] + T[i]
// is added first: it does not depend on the previous operation, so the chain
// through b stays as short as the round function allows.
template <int I, class V>
[[gnu::always_inline]] inline void Operation(V& a, V b, V c, V d, const V* x) {
    a += x[kWord<I>] + (V{} + kSine[I]);  // a vector constant, not a broadcast at run time
    if constexpr (I < 16) {
        a += ((c ^ d) & b) ^ d;  // F = (b & c) | (~b & d)
    } else if constexpr (I < 32) {
        // G = (b & d) | (c & ~d): the two terms share no bit, so the OR is a
        // sum, and the term without b is added before b is known.
        a += c & ~d;
        a += b & d;
    } else if constexpr (I < 48) {
        a += (c ^ d) ^ b;  // H
    } else {
        a += c ^ (b | ~d);  // I
    }
    a = Rotl<kShift[I / 16][I % 4]>(a) + b;
}

template <class V, std::size_t... Q>
[[gnu::always_inline]] inline void Operations(V& a, V& b, V& c, V& d, const V* x, std::index_sequence<Q...>) {
    ((Operation<4 * Q>(a, b, c, d, x), Operation<4 * Q + 1>(d, a, b, c, x), Operation<4 * Q + 2>(c, d, a, b, x),
      Operation<4 * Q + 3>(b, c, d, a, x)),
     ...);
}

// The 64 operations over the block's 16 words `x`, added into the state.
template <class V>
[[gnu::always_inline]] inline void Block(V& a, V& b, V& c, V& d, const V* x) {
    const V aa = a, bb = b, cc = c, dd = d;
    Operations(a, b, c, d, x, std::make_index_sequence<16>{});
    a += aa;
    b += bb;
    c += cc;
    d += dd;
}

}  // namespace zorvane::md5::rounds

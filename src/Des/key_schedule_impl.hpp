// The key schedule as fixed bit operations: no table row chosen by a key bit,
// no branch on one. PC-1 takes C0 and D0 out of the key, the rotations give
// C and D of every round, and PC-2 places their bits in the two words of a
// round (the layout of Des/table_des_tables.hpp). Each of PC-1 and PC-2 is a
// bit selection done as a few shifted masks: the bits that move by the same
// distance travel together. The distances and masks are worked out by the
// compiler from the standard's tables (Des/tables.hpp); the rounds sit in
// the lanes of a vector of L 32-bit words, all of them doing the same
// shifts. Included by Des/key_schedule.cpp and, for AVX2, by
// Des/key_schedule_avx2.cpp: everything here has internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"

namespace zorvane::Des::table_des {
namespace {

// Bits that move by `shift` (left when positive) and land under `mask`.
struct Move {
    int shift = 0;
    std::uint64_t mask = 0;
};

template <std::size_t N>
struct Moves {
    Move move[N]{};
    std::size_t count = 0;
    constexpr void Add(int shift, unsigned to) {
        std::size_t i = 0;
        while (i < count && move[i].shift != shift) ++i;
        if (i == count) move[count++].shift = shift;
        move[i].mask |= std::uint64_t{1} << to;
    }
};

// A half C or D holds its bit k (from 1) at bit 28 - k, as the rotations
// of the standard expect it.
constexpr unsigned kHalfBits = 28;

// The key read as a little-endian 64-bit number is an 8 x 8 bit matrix, a
// byte a row; PC-1 takes its columns, last byte first. Transposed (three
// exchanges of bit groups), the columns are rows in that order, and PC-1 is
// five moves.
constexpr std::uint64_t Transpose(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

constexpr int BitAfterTranspose(unsigned keyBit) {
    const unsigned byte = (keyBit - 1) / 8, bit = 7 - (keyBit - 1) % 8;
    const std::uint64_t t = Transpose(std::uint64_t{1} << (8 * byte + bit));
    int at = 0;
    while ((t >> at) != 1) ++at;
    return at;
}

// PC-1 from the transposed key: the moves that give half h.
constexpr Moves<28> MovesOfPc1(unsigned h) {
    Moves<28> m;
    for (unsigned k = 1; k <= kHalfBits; ++k) {
        const int from = BitAfterTranspose(tables::PC_1[kHalfBits * h + k - 1]);
        const int to = static_cast<int>(kHalfBits - k);
        m.Add(to - from, static_cast<unsigned>(to));
    }
    return m;
}

// PC-2: the moves from half h (0 for C) into word w of a round.
constexpr Moves<24> MovesOfPc2(unsigned h, unsigned w) {
    Moves<24> m;
    for (unsigned bit = 1; bit <= 48; ++bit) {
        const unsigned source = tables::PC_2[bit - 1];  // 1 to 28 in C, 29 to 56 in D
        if ((source > kHalfBits) != (h == 1)) continue;
        const detail::KeyBitPlace place = detail::PlaceOfRoundKeyBit(bit);
        if (place.word != w) continue;
        const int from = static_cast<int>(kHalfBits - (source - kHalfBits * h));
        m.Add(static_cast<int>(place.bit) - from, place.bit);
    }
    return m;
}

inline constexpr Moves<28> kPc1[2] = {MovesOfPc1(0), MovesOfPc1(1)};
static_assert(kPc1[0].count + kPc1[1].count == 5);
inline constexpr Moves<24> kPc2[2][2] = {{MovesOfPc2(0, 0), MovesOfPc2(1, 0)}, {MovesOfPc2(0, 1), MovesOfPc2(1, 1)}};

// The total rotation of C and D before each round.
constexpr unsigned RotationBefore(unsigned round) {
    unsigned total = 0;
    for (unsigned r = 0; r <= round; ++r) total += tables::LEFT_SHIFTS[r];
    return total;
}

constexpr struct Rotations {
    unsigned char n[16];
    constexpr Rotations() : n{} {
        for (unsigned r = 0; r < 16; ++r) n[r] = static_cast<unsigned char>(RotationBefore(r));
    }
    constexpr unsigned operator[](unsigned r) const { return n[r]; }
} kRotations;

template <unsigned L>
using Words [[gnu::vector_size(4 * L)]] = std::uint32_t;

// PC-1 on the transposed key, in 64-bit arithmetic: half h.
template <unsigned h>
inline std::uint32_t Pc1(std::uint64_t key) {
    constexpr const Moves<28>& kMoves = kPc1[h];
    std::uint64_t out = 0;
#pragma GCC unroll 28
    for (std::size_t i = 0; i < kMoves.count; ++i) {
        const Move& m = kMoves.move[i];
        out |= (m.shift >= 0 ? key << m.shift : key >> -m.shift) & m.mask;
    }
    return static_cast<std::uint32_t>(out);
}

// The PC-2 masks spread over L lanes, in memory: the compiler would
// otherwise hold some fifty of them in registers for the whole schedule and
// spill the key halves to the stack.
template <unsigned L>
struct Pc2Masks {
    Words<L> mask[2][2][24];
};
template <unsigned L>
constexpr Pc2Masks<L> MakePc2Masks() {
    Pc2Masks<L> t{};
    for (unsigned w = 0; w < 2; ++w) {
        for (unsigned h = 0; h < 2; ++h) {
            for (std::size_t i = 0; i < kPc2[w][h].count; ++i) {
                t.mask[w][h][i] = Words<L>{} + static_cast<std::uint32_t>(kPc2[w][h].move[i].mask);
            }
        }
    }
    return t;
}
template <unsigned L>
inline constexpr Pc2Masks<L> kPc2Masks = MakePc2Masks<L>();

// ORs into `out` the bits of word w of L rounds that half h (rotated for
// each) gives. Vectors go by reference: a 32-bit x86 target without SSE
// has no vector registers to pass them in.
template <unsigned w, unsigned h, unsigned L>
inline void Pc2(Words<L>& out, const Words<L>& half, const Words<L>* masks) {
    constexpr const Moves<24>& moves = kPc2[w][h];
#pragma GCC unroll 24
    for (std::size_t i = 0; i < moves.count; ++i) {
        const int shift = moves.move[i].shift;
        out |= (shift >= 0 ? half << shift : half >> -shift) & masks[i];
    }
}

// Words 0 and 1 of L rounds, interleaved as the schedule holds them.
template <unsigned L>
inline void Store(const Words<L>& w0, const Words<L>& w1, std::uint32_t* out) {
    if constexpr (L == 4) {
        const Words<L> a = __builtin_shufflevector(w0, w1, 0, 4, 1, 5), b = __builtin_shufflevector(w0, w1, 2, 6, 3, 7);
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + L, &b, sizeof b);
    } else if constexpr (L == 8) {
        const Words<L> a = __builtin_shufflevector(w0, w1, 0, 8, 1, 9, 2, 10, 3, 11);
        const Words<L> b = __builtin_shufflevector(w0, w1, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + L, &b, sizeof b);
    } else {
        static_assert(L == 16);
        const Words<L> a = __builtin_shufflevector(w0, w1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Words<L> b = __builtin_shufflevector(w0, w1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + L, &b, sizeof b);
    }
}

// The schedule of the key whose first n bytes (n <= 8) are `key` and whose
// other bytes are zero, with the rounds L at a time. n is public: a key's
// length is the caller's to give.
template <unsigned L>
inline void ScheduleOfBytes(const std::uint8_t* key, std::size_t n, Schedule& schedule) {
    // Little-endian, the bytes past n zero; n is public, so may be branched on.
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < 8 && i < n; ++i) k |= std::uint64_t{key[i]} << (8 * i);
    const std::uint64_t t = Transpose(k);
    const std::uint32_t c = Pc1<0>(t), d = Pc1<1>(t);
    // Read through an opaque pointer, so that the masks stay where they are.
    const Pc2Masks<L>* masks = &kPc2Masks<L>;
    __asm__("" : "+r"(masks));
#pragma GCC unroll 1
    for (unsigned first = 0; first < 16; first += L) {
        Words<L> cs, ds;
        if constexpr (L >= 8) {
            // Per-lane shifts (AVX2's vpsllvd, vpsrlvd).
            Words<L> left, right;
#pragma GCC unroll 16
            for (unsigned j = 0; j < L; ++j) {
                left[j] = RotationBefore(first + j);
                right[j] = kHalfBits - RotationBefore(first + j);
            }
            cs = ((c << left) | (c >> right)) & 0x0FFFFFFFu;
            ds = ((d << left) | (d >> right)) & 0x0FFFFFFFu;
        } else {
            // No per-lane shifts: each lane by itself.
#pragma GCC unroll 4
            for (unsigned j = 0; j < L; ++j) {
                const unsigned n = kRotations[first + j];
                cs[j] = ((c << n) | (c >> (kHalfBits - n))) & 0x0FFFFFFFu;
                ds[j] = ((d << n) | (d >> (kHalfBits - n))) & 0x0FFFFFFFu;
            }
        }
        Words<L> w0{}, w1{};
        Pc2<0, 0, L>(w0, cs, masks->mask[0][0]);
        Pc2<0, 1, L>(w0, ds, masks->mask[0][1]);
        Pc2<1, 0, L>(w1, cs, masks->mask[1][0]);
        Pc2<1, 1, L>(w1, ds, masks->mask[1][1]);
        Store<L>(w0, w1, schedule.k + 2 * first);
    }
}

}  // namespace
}  // namespace zorvane::Des::table_des

// Ships. The bit layout shared by the vector rounds of Des/few_*.cpp, derived
// from the FIPS 46-3 tables of Des/tables.hpp at compile time.
//
// "E form" of a half block: the 64-bit word (Wide(H) >> 2) & 0x3F3F...3F
// (Des/table_des_tables.hpp): byte q holds in bits 5..0 the six E-expanded
// bits of S-box BoxOfWideByte(q), the first of them in bit 5, and its bits 7
// and 6 are zero. E is linear, so R ^ f can be kept in this form from round
// to round: f in E form is P(S(...)) expanded, which is a fixed map of the
// 32 S-box output bits to the 48 index bits of the next round.
#pragma once

#include <array>
#include <cstdint>

#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"

namespace zorvane::Des::few::layout {

using table_des::detail::BoxOfWideByte;
using table_des::detail::Rotl32;
using table_des::detail::Rotr32;

constexpr unsigned WideByteOfBox(unsigned box) {
    for (unsigned q = 0; q < 8; ++q) {
        if (BoxOfWideByte(q) == box) return q;
    }
    return 8;
}

constexpr std::uint64_t kIndexBits = 0x3F3F3F3F3F3F3F3Full;

constexpr std::uint64_t EForm(std::uint32_t h) { return (table_des::Wide(h) >> 2) & kIndexBits; }

// The half in H form back from its E form: bits 7..2 of each byte of the low
// word, the other two of each byte from the rotated copy.
constexpr std::uint32_t HOfEForm(std::uint64_t e) {
    const std::uint64_t w = e << 2;
    return (static_cast<std::uint32_t>(w) & 0xFCFCFCFCu) | (Rotr32(static_cast<std::uint32_t>(w >> 32), 4) & 0x03030303u);
}

// Where standard bit n (from 1) of a half sits in H form.
constexpr unsigned HBitOf(unsigned n) { return (63 - n) % 32; }

// Bit i (0..5) of byte q of an E form is standard bit n of R, n = EBitOf(q, i).
constexpr unsigned EBitOf(unsigned q, unsigned i) { return tables::E[6 * BoxOfWideByte(q) + 5 - i]; }

constexpr bool EFormIsTheExpansion() {
    for (unsigned n = 1; n <= 32; ++n) {
        const std::uint32_t h = std::uint32_t{1} << HBitOf(n);
        const std::uint64_t e = EForm(h);
        for (unsigned q = 0; q < 8; ++q) {
            for (unsigned i = 0; i < 8; ++i) {
                const bool set = (e >> (8 * q + i)) & 1;
                if (set != (i < 6 && EBitOf(q, i) == n)) return false;
            }
        }
        if (HOfEForm(e) != h) return false;
    }
    return true;
}
static_assert(EFormIsTheExpansion());

// S-box `box` (from 0) for the six-bit group B of the standard (first bit
// most significant): its four output bits in bits 3..0, the first in bit 3.
constexpr std::uint8_t SBox(unsigned box, unsigned b) {
    const unsigned row = ((b >> 4) & 2) | (b & 1), column = (b >> 1) & 15;
    return tables::S[box][16 * row + column];
}

// Where f's standard bit n (from 1) comes from: output bit j (0 = first) of
// S-box `box`.
struct OutputBit {
    unsigned box, j;
};
constexpr OutputBit SourceOfFBit(unsigned n) {
    const unsigned m = tables::P[n - 1] - 1;
    return {m / 4, m % 4};
}

// The IP and IP-1 of Des/table_des_tables.hpp as exchanges within one 64-bit
// word (L high, R low): t = ((v >> d) ^ v) & m; v ^= t ^ (t << d). An
// exchange of a's bits i + s with b's bits i under mask m is d = 32 + s for
// (L, R) and d = 32 - s with mask m << s for (R, L).
struct DeltaSwap {
    unsigned d;
    std::uint64_t m;
};
inline constexpr std::array<DeltaSwap, 5> kInitialSwaps = {{
    {36, 0x0F0F0F0F}, {48, 0x0000FFFF}, {30, 0xCCCCCCCC}, {24, 0xFF00FF00}, {33, 0x55555555}}};

constexpr std::uint64_t Swap(std::uint64_t v, DeltaSwap s) {
    const std::uint64_t t = ((v >> s.d) ^ v) & s.m;
    return v ^ t ^ (t << s.d);
}

// IP of a block (big-endian value): L0 in H form in the high word, R0 low.
constexpr std::uint64_t InitialSwaps(std::uint64_t block) {
    for (const DeltaSwap& s : kInitialSwaps) block = Swap(block, s);
    const auto l = static_cast<std::uint32_t>(block >> 32), r = static_cast<std::uint32_t>(block);
    return (std::uint64_t{Rotr32(l, 1)} << 32) | Rotr32(r, 1);
}

// IP-1 of the H forms of R16 (high word) and L16 (low).
constexpr std::uint64_t FinalSwaps(std::uint64_t v) {
    v = (std::uint64_t{Rotl32(static_cast<std::uint32_t>(v >> 32), 1)} << 32) | Rotl32(static_cast<std::uint32_t>(v), 1);
    for (unsigned i = kInitialSwaps.size(); i-- > 0;) v = Swap(v, kInitialSwaps[i]);
    return v;
}

// Both are linear, so agreeing on every single-bit block is agreeing on all.
constexpr bool SwapsAreThePermutations() {
    for (unsigned n = 0; n < 64; ++n) {
        const std::uint64_t in = std::uint64_t{1} << n;
        const table_des::Halves h = table_des::InitialPermutation(in);
        if (InitialSwaps(in) != ((std::uint64_t{h.l} << 32) | h.r)) return false;
        if (FinalSwaps(in) != table_des::FinalPermutation(static_cast<std::uint32_t>(in >> 32),
                                                          static_cast<std::uint32_t>(in))) {
            return false;
        }
    }
    return true;
}
static_assert(SwapsAreThePermutations());

}  // namespace zorvane::Des::few::layout

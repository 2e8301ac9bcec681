// Ships. Lookup tables for the table-driven DES, derived from the FIPS 46-3 tables of
// Des/tables.hpp by constexpr code: they are built by the compiler and land in
// read-only data, so loading the library does no work.
//
// Working form of a half block. A 32-bit half with standard bit 1 in bit 31 is
// held rotated right by one (the "H form"). Then the six E-expanded input bits
// of S1, S3, S5, S7 are bits 7..2 of bytes 3, 2, 1, 0 of H, and those of S2,
// S4, S6, S8 are the same bits of rotl(H, 4): E needs no work of its own.
// Round keys are stored in that layout, two words per round, and the S-box
// tables are indexed by the whole byte (the low two bits, which belong to
// the neighbouring groups, are ignored), so no masking is needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Des/tables.hpp"

namespace zorvane::Des::table_des {

namespace detail {

namespace t = tables;

constexpr std::uint32_t Rotr32(std::uint32_t x, unsigned n) {
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}
constexpr std::uint32_t Rotl32(std::uint32_t x, unsigned n) { return Rotr32(x, (32 - n) % 32); }

// Bit n (from 1, as the standard counts) of a value of `width` bits.
constexpr bool Bit(std::uint64_t v, unsigned width, unsigned n) { return (v >> (width - n)) & 1; }
constexpr std::uint64_t BitValue(unsigned width, unsigned n) { return std::uint64_t{1} << (width - n); }

// Output bit i is input bit table[i - 1], over `in_width`-bit values.
template <std::size_t N>
constexpr std::uint64_t Select(std::uint64_t in, unsigned in_width, const std::uint8_t (&table)[N]) {
    std::uint64_t out = 0;
    for (unsigned i = 1; i <= N; ++i) {
        if (Bit(in, in_width, table[i - 1])) out |= BitValue(N, i);
    }
    return out;
}

// The table-free round relies on E taking, for S-box j (from 0), the six bits
// 4j, 4j+1, ..., 4j+5 of R (from 1, bit 0 meaning bit 32).
constexpr bool EIsTheStandardExpansion() {
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned p = 0; p < 6; ++p) {
            if (t::E[6 * j + p] != (4 * j + p + 31) % 32 + 1) return false;
        }
    }
    return true;
}
static_assert(EIsTheStandardExpansion());

// Where round-key bit m (from 1) goes in the two key words of a round: index
// 0 for S1, S3, S5, S7, index 1 for the others; bit within the word.
struct KeyBitPlace {
    unsigned word;
    unsigned bit;
};
constexpr KeyBitPlace PlaceOfRoundKeyBit(unsigned m) {
    const unsigned j = (m - 1) / 6, p = (m - 1) % 6;
    return {j % 2, 8 * (3 - j / 2) + 7 - p};
}

using SpTable = std::array<std::array<std::uint32_t, 256>, 8>;

// SP[j][v]: P applied to S(j+1)'s output for the 6-bit group B = v >> 2
// placed in its nibble, in H form.
constexpr SpTable MakeSp() {
    SpTable sp{};
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned b = v >> 2;
            const unsigned row = ((b >> 4) & 2) | (b & 1), column = (b >> 1) & 15;
            const std::uint64_t s = std::uint64_t{t::S[j][row * 16 + column]} << (28 - 4 * j);
            sp[j][v] = Rotr32(static_cast<std::uint32_t>(Select(s, 32, t::P)), 1);
        }
    }
    return sp;
}

// IP and IP-1 are both transpositions of the block seen as an 8 x 8 bit
// matrix, so each is five exchanges of bit groups between the halves (found
// by search over the exchanges of 1, 2, 4, 8 and 16 bits and checked below
// against IP bit for bit): about thirty register operations, no tables.
constexpr void Exchange(std::uint32_t& a, std::uint32_t& b, unsigned shift, std::uint32_t mask) {
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

struct Halves {
    std::uint32_t l, r;
};

// IP of a block (big-endian value): L0 and R0 in H form.
constexpr Halves InitialPermutation(std::uint64_t block) {
    auto l = static_cast<std::uint32_t>(block >> 32), r = static_cast<std::uint32_t>(block);
    Exchange(l, r, 4, 0x0F0F0F0F);
    Exchange(l, r, 16, 0x0000FFFF);
    Exchange(r, l, 2, 0x33333333);
    Exchange(r, l, 8, 0x00FF00FF);
    Exchange(l, r, 1, 0x55555555);
    return {Rotr32(l, 1), Rotr32(r, 1)};
}

// IP-1 of R16 L16 in H form (R16 first): the same exchanges backwards.
constexpr std::uint64_t FinalPermutation(std::uint32_t hi, std::uint32_t lo) {
    std::uint32_t l = Rotl32(hi, 1), r = Rotl32(lo, 1);
    Exchange(l, r, 1, 0x55555555);
    Exchange(r, l, 8, 0x00FF00FF);
    Exchange(r, l, 2, 0x33333333);
    Exchange(l, r, 16, 0x0000FFFF);
    Exchange(l, r, 4, 0x0F0F0F0F);
    return (std::uint64_t{l} << 32) | r;
}

// Both are linear over the bits, so agreeing on every single-bit block means
// agreeing on every block.
constexpr bool PermutationsMatchTheTables() {
    for (unsigned n = 1; n <= 64; ++n) {
        const std::uint64_t in = BitValue(64, n);
        const std::uint64_t ip = Select(in, 64, t::IP);
        const Halves h = InitialPermutation(in);
        if (h.l != Rotr32(static_cast<std::uint32_t>(ip >> 32), 1)) return false;
        if (h.r != Rotr32(static_cast<std::uint32_t>(ip), 1)) return false;
        const std::uint32_t hi = Rotr32(static_cast<std::uint32_t>(in >> 32), 1);
        const std::uint32_t lo = Rotr32(static_cast<std::uint32_t>(in), 1);
        if (FinalPermutation(hi, lo) != Select(in, 64, t::IP_1)) return false;
    }
    return true;
}
static_assert(PermutationsMatchTheTables());

// The wide form of a half, for 64-bit registers: H | rotl(H, 4) << 32. XORed
// with a round's two key words, read as one little-endian 64-bit word (word
// 0 low), it holds the eight S-box groups in bits 7..2 of its bytes 0..7, in
// the order S7 S5 S3 S1 S8 S6 S4 S2: one XOR gives every index.
constexpr std::uint64_t Wide(std::uint32_t h) { return h | (std::uint64_t{Rotl32(h, 4)} << 32); }

constexpr unsigned BoxOfWideByte(unsigned byte) { return byte < 4 ? 6 - 2 * byte : 7 - 2 * (byte - 4); }

// SP64[i][v]: the SP entry of the group in byte i of a wide word, in wide
// form, so that the sum of a round's eight entries is f in wide form.
using Sp64Table = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr Sp64Table MakeSp64(const SpTable& sp) {
    Sp64Table wide{};
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned v = 0; v < 256; ++v) wide[i][v] = Wide(sp[BoxOfWideByte(i)][v]);
    }
    return wide;
}

}  // namespace detail

inline constexpr detail::SpTable kSp = detail::MakeSp();
inline constexpr detail::Sp64Table kSp64 = detail::MakeSp64(kSp);
using detail::Wide;
using detail::FinalPermutation;
using detail::Halves;
using detail::InitialPermutation;

}  // namespace zorvane::Des::table_des

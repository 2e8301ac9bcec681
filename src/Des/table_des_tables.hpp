// Ships. The constants of the DES rounds, derived from the FIPS 46-3 tables
// of Des/tables.hpp by constexpr code: built by the compiler, so loading the
// library does no work, and none of them is ever indexed by a secret.
//
// Working form of a half block. A 32-bit half with standard bit 1 in bit 31 is
// held rotated right by one (the "H form"). Then the six E-expanded input bits
// of S1, S3, S5, S7 are bits 7..2 of bytes 3, 2, 1, 0 of H, and those of S2,
// S4, S6, S8 are the same bits of rotl(H, 4): E needs no work of its own.
// Round keys are stored in that layout, two words per round; the low two
// bits of each byte belong to the neighbouring groups and are never read.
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

// The rounds rely on E taking, for S-box j (from 0), the six bits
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

// One output bit of one S-box as a truth table, for rounds that index no
// memory: bit x of `bits` is output bit `bit` (0 the least significant of
// the four) of S(box + 1) for the six-bit group x, b1 being bit 5 of x; and
// `place` is where P puts that bit in f, in H form. Box-major, so a round
// takes each group's index once for its four bits.
struct SboxBit {
    unsigned box;
    unsigned bit;
    std::uint64_t bits;
    unsigned place;
};
using SboxBits = std::array<SboxBit, 32>;

// The S-box entry of a six-bit group as FIPS 46-3 reads it: b1 b6 the row,
// b2..b5 the column.
constexpr unsigned SboxOf(unsigned box, unsigned group) {
    const unsigned row = ((group >> 4) & 2) | (group & 1), column = (group >> 1) & 15;
    return t::S[box][row * 16 + column];
}

// The H-form position of nibble bit `bit` of S(box + 1) after P.
constexpr unsigned PlaceAfterP(unsigned box, unsigned bit) {
    const std::uint64_t s = std::uint64_t{1} << (28 - 4 * box + bit);
    const std::uint32_t h = Rotr32(static_cast<std::uint32_t>(Select(s, 32, t::P)), 1);
    unsigned place = 0;
    while ((h >> place) != 1) ++place;
    return place;
}

constexpr SboxBits MakeSboxBits() {
    SboxBits out{};
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned bit = 0; bit < 4; ++bit) {
            std::uint64_t bits = 0;
            for (unsigned group = 0; group < 64; ++group) {
                bits |= std::uint64_t{(SboxOf(box, group) >> bit) & 1} << group;
            }
            out[4 * box + bit] = {box, bit, bits, PlaceAfterP(box, bit)};
        }
    }
    return out;
}

// P is a permutation: the 32 bits land on the 32 places, once each.
constexpr bool PlacesArePermutation(const SboxBits& bits) {
    std::uint64_t seen = 0;
    for (const SboxBit& b : bits) seen |= std::uint64_t{1} << b.place;
    return seen == 0xFFFFFFFF;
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
// the order S7 S5 S3 S1 S8 S6 S4 S2: one XOR gives every group.
constexpr std::uint64_t Wide(std::uint32_t h) { return h | (std::uint64_t{Rotl32(h, 4)} << 32); }

// Byte i of a wide word holds the group of S-box BoxOfWideByte(i) (from 0),
// and that of S-box j is in byte WideByteOfBox(j).
constexpr unsigned BoxOfWideByte(unsigned byte) { return byte < 4 ? 6 - 2 * byte : 7 - 2 * (byte - 4); }
constexpr unsigned WideByteOfBox(unsigned box) { return box % 2 == 0 ? 3 - box / 2 : 7 - box / 2; }

constexpr bool WideBytesRoundTrip() {
    for (unsigned i = 0; i < 8; ++i) {
        if (WideByteOfBox(BoxOfWideByte(i)) != i) return false;
    }
    return true;
}
static_assert(WideBytesRoundTrip());

}  // namespace detail

inline constexpr detail::SboxBits kSboxBits = detail::MakeSboxBits();
static_assert(detail::PlacesArePermutation(kSboxBits));
using detail::SboxBit;
using detail::SboxOf;
using detail::WideByteOfBox;
using detail::Wide;
using detail::FinalPermutation;
using detail::Halves;
using detail::InitialPermutation;

}  // namespace zorvane::Des::table_des

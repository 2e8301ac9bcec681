// The generated S-box circuits against the S-box tables of FIPS 46-3: all 64
// inputs at once, one per bit of a 64-bit word.
#include <gtest/gtest.h>

#include <cstdint>

#include "Des/tables.hpp"

namespace zorvane {
namespace {

struct Word {
    std::uint64_t v;
    static Word Zero() { return {0}; }
    static Word Ones() { return {~std::uint64_t{0}}; }
    friend Word operator&(Word a, Word b) { return {a.v & b.v}; }
    friend Word operator|(Word a, Word b) { return {a.v | b.v}; }
    friend Word operator^(Word a, Word b) { return {a.v ^ b.v}; }
    friend Word AndNot(Word a, Word b) { return {a.v & ~b.v}; }
};

#include "Des/sbox_circuits.inc"

using Circuit = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&);

TEST(DesSboxCircuits, EveryInputOfEveryBoxGivesTheTableValue) {
    // Lane x holds input x: bit b1 (the most significant of six) in word 0.
    Word in[6];
    for (int k = 0; k < 6; ++k) {
        in[k].v = 0;
        for (unsigned x = 0; x < 64; ++x) in[k].v |= std::uint64_t{(x >> (5 - k)) & 1} << x;
    }
    const Circuit boxes[8] = {S1<Word>, S2<Word>, S3<Word>, S4<Word>, S5<Word>, S6<Word>, S7<Word>, S8<Word>};
    for (int j = 0; j < 8; ++j) {
        // The circuits XOR their outputs into o1..o4: start from a pattern.
        const std::uint64_t before[4] = {0, ~std::uint64_t{0}, 0x0123456789ABCDEFull, 0xF0E1D2C3B4A59687ull};
        Word o[4];
        for (int q = 0; q < 4; ++q) o[q].v = before[q];
        boxes[j](in[0], in[1], in[2], in[3], in[4], in[5], o[0], o[1], o[2], o[3]);
        for (unsigned x = 0; x < 64; ++x) {
            const unsigned row = ((x >> 4) & 2) | (x & 1), column = (x >> 1) & 15;
            unsigned value = 0;
            for (int q = 0; q < 4; ++q) value = (value << 1) | (((o[q].v ^ before[q]) >> x) & 1);
            ASSERT_EQ(value, Des::tables::S[j][16 * row + column]) << "S" << j + 1 << " input " << x;
        }
    }
}

}  // namespace
}  // namespace zorvane

// The generated S-box circuits against the S-box tables of FIPS 46-3: all 64
// inputs at once, one per bit of a 64-bit word. Both sets: the portable one
// (AND, OR, XOR, AND-NOT) and the one with three-input gates, whose Ternary
// is emulated here with the convention of the instruction it stands for.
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
    // Bit i of the result is bit (a << 2 | b << 1 | c) of IMM, for a, b, c
    // bit i of the operands.
    template <unsigned IMM>
    friend Word Ternary(Word a, Word b, Word c) {
        std::uint64_t r = 0;
        for (unsigned m = 0; m < 8; ++m)
            if ((IMM >> m) & 1) r |= (m & 4 ? a.v : ~a.v) & (m & 2 ? b.v : ~b.v) & (m & 1 ? c.v : ~c.v);
        return {r};
    }
};

namespace portable {
#include "Des/sbox_circuits.inc"
}  // namespace portable
namespace ternary {
#include "Des/sbox_circuits_ternary.inc"
}  // namespace ternary

using Circuit = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&);

void ExpectTableValues(const Circuit (&boxes)[8], const char* set) {
    // Lane x holds input x: bit b1 (the most significant of six) in word 0.
    Word in[6];
    for (int k = 0; k < 6; ++k) {
        in[k].v = 0;
        for (unsigned x = 0; x < 64; ++x) in[k].v |= std::uint64_t{(x >> (5 - k)) & 1} << x;
    }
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
            ASSERT_EQ(value, Des::tables::S[j][16 * row + column]) << set << " S" << j + 1 << " input " << x;
        }
    }
}

TEST(DesSboxCircuits, EveryInputOfEveryBoxGivesTheTableValue) {
    const Circuit boxes[8] = {portable::S1<Word>, portable::S2<Word>, portable::S3<Word>, portable::S4<Word>,
                              portable::S5<Word>, portable::S6<Word>, portable::S7<Word>, portable::S8<Word>};
    ExpectTableValues(boxes, "portable");
}

TEST(DesSboxCircuits, TernaryEmulationFollowsTheInstructionsConvention) {
    // The tables that name the operands themselves and two common functions.
    const Word a{0xF0F0F0F0F0F0F0F0ull}, b{0xCCCCCCCCCCCCCCCCull}, c{0xAAAAAAAAAAAAAAAAull};
    EXPECT_EQ(Ternary<0xF0>(a, b, c).v, a.v);
    EXPECT_EQ(Ternary<0xCC>(a, b, c).v, b.v);
    EXPECT_EQ(Ternary<0xAA>(a, b, c).v, c.v);
    EXPECT_EQ(Ternary<0x96>(a, b, c).v, a.v ^ b.v ^ c.v);
    EXPECT_EQ(Ternary<0xE8>(a, b, c).v, (a.v & b.v) | (a.v & c.v) | (b.v & c.v));
}

TEST(DesSboxCircuits, EveryInputOfEveryTernaryBoxGivesTheTableValue) {
    const Circuit boxes[8] = {ternary::S1<Word>, ternary::S2<Word>, ternary::S3<Word>, ternary::S4<Word>,
                              ternary::S5<Word>, ternary::S6<Word>, ternary::S7<Word>, ternary::S8<Word>};
    ExpectTableValues(boxes, "ternary");
}

}  // namespace
}  // namespace zorvane

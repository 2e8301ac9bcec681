// Ships. What the vector rounds of Des/few_*.cpp take from the FIPS 46-3
// tables (Des/tables.hpp) and from the layout of the round keys
// (Des/table_des_tables.hpp), at compile time.
#pragma once

#include <cstdint>

#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"

namespace zorvane::Des::few::layout {

using table_des::detail::BoxOfWideByte;
using table_des::detail::Rotl32;
using table_des::detail::Rotr32;

// The byte of a round key's two words (word 0 low) that holds the index
// bits of S-box `box` (from 0), in its bits 7..2.
constexpr unsigned WideByteOfBox(unsigned box) {
    for (unsigned q = 0; q < 8; ++q) {
        if (BoxOfWideByte(q) == box) return q;
    }
    return 8;
}

// Bits 5..0 of every byte.
constexpr std::uint64_t kIndexBits = 0x3F3F3F3F3F3F3F3Full;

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

}  // namespace zorvane::Des::few::layout

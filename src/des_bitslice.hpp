// Bitsliced DES for long runs of blocks: every bit of a block sits in its own
// vector register lane group, one lane per block, so one pass of the S-box
// circuits serves 128 (SSE2) or 256 (AVX2) blocks. The circuits come from
// tools/gen_sbox_circuits.py (des_sbox_circuits.inc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "des_fast.hpp"

namespace zorvane::bitslice {

// Round-key bits as lane masks: keyBits[r][m] is all ones when bit m + 1 of
// the round key used in round r + 1 is set, else zero.
struct KeyBits {
    std::uint32_t bit[16][48];
};

// Enciphers or deciphers the first blocks of `n` with the bitsliced code when
// the CPU has it and `n` is past the size where it wins; returns how many it
// did (a multiple of its width), leaving the rest to the table code.
std::size_t CryptBlocks(const des_fast::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept;

// The two widths, for the dispatcher and the tests: `n` a multiple of 128
// (SSE2) or 256 (AVX2); `in` and `out` may be the same address.
constexpr std::size_t kSse2Blocks = 128;
constexpr std::size_t kAvx2Blocks = 256;
void CryptSse2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void CryptAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;

// The masks of a schedule, rounds in the order a direction uses them.
void MakeKeyBits(const des_fast::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;

}  // namespace zorvane::bitslice

// Ships. DES rounds in vector registers for runs too short for a bitsliced
// pass, with no table indexed by a secret: every S-box lookup is a register
// permutation (AVX-512) or a shift of a truth-table word (AVX2) by the
// S-box input, and P and E are fixed bit moves. One file per instruction
// set (src/CMakeLists.txt); each is run only where common::cpu says the
// CPU has its set.
#pragma once

#include <cstdint>

#include "Des/table_des.hpp"

namespace zorvane::Des::few {

// ECB over `width` whole blocks, 1 to kFewWidth, under the round keys of
// `schedule` (Des/table_des.hpp); `in` and `out` may be the same address.
// Nothing is loaded or stored at an address that depends on the key or the
// data, and nothing branches on them. Each wipes the copies of the round
// keys and the stack it leaves.
constexpr unsigned kFewWidth = 32;

// AVX-512 F, BW and VBMI (common::cpu::HasAvx512()).
void FewRoundsAvx512(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                     std::uint8_t* out) noexcept;
// AVX2 (common::cpu::HasAvx2()).
void FewRoundsAvx2(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                   std::uint8_t* out) noexcept;

}  // namespace zorvane::Des::few

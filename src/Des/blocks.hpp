// Ships. The one place that chooses how a run of DES blocks is enciphered:
// which bitsliced passes (of which instruction set and width) and which
// rounds (of which width) serve how many of the blocks. ChoosePath holds
// every threshold; the routines below follow its path and wipe the stack
// that the chosen code leaves behind, once per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Des/table_des.hpp"
#include "common/cpu.hpp"

namespace zorvane::Des::blocks {

// What the CPU offers, from the one answer of common::cpu, or less: the tests
// run every path on one machine by asking for less than it has.
using Cpu = common::cpu::Features;

// The bitsliced code of one width and instruction set.
enum class Pass : std::uint8_t {
    None,
    Simd128,  // 128 blocks, WebAssembly
    Sse2,     // 128 blocks
    Avx128,   // 128 blocks, AVX encoding
    Avx2,     // 256 blocks
    Avx512,   // 512 blocks
};
std::size_t BlocksOf(Pass pass) noexcept;

// The rounds for the blocks that no pass takes: the scalar rounds of
// Des/few_scalar.cpp (every target), on x86-64 the same with BMI1's bit field
// extraction, or the vector rounds of Des/few_avx2.cpp and few_avx512.cpp
// (x86). A faster kind for some instruction set is one more value here and
// in Des/blocks.cpp's RoundsOf and ChooseRounds.
enum class Rounds : std::uint8_t { Scalar, Bextr, Avx2, Avx512 };

// The path of `n` blocks, in order:
// - `whole` blocks in whole passes of `wide`;
// - then `last` blocks in one pass of `narrow`, padded with zero blocks when
//   `last` is fewer than the pass takes;
// - then the rest, `inRounds` blocks, in the rounds `rounds`, in groups of
//   `group` blocks (the last group smaller).
struct Path {
    Pass wide = Pass::None;
    std::size_t whole = 0;
    Pass narrow = Pass::None;
    std::size_t last = 0;
    Rounds rounds = Rounds::Scalar;
    unsigned group = 1;
    std::size_t inRounds = 0;
};
Path ChoosePath(std::size_t n, const Cpu& cpu) noexcept;

// ECB over `n` whole blocks; `in` and `out` may be the same address.
void Encrypt(const table_des::Schedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
             const Cpu& cpu = Cpu::This()) noexcept;
void Decrypt(const table_des::Schedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
             const Cpu& cpu = Cpu::This()) noexcept;

// The `size` bytes of `text` zero-padded to whole blocks, enciphered to 16
// uppercase hex digits a block in `hex`.
void EncryptToHex(const table_des::Schedule& schedule, const std::uint8_t* text, std::size_t size, char* hex,
                  const Cpu& cpu = Cpu::This()) noexcept;

}  // namespace zorvane::Des::blocks

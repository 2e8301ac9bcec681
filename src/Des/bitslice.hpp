// Ships. Bitsliced DES for long runs of blocks: every bit of a block sits in
// its own vector register lane group, one lane per block, so one pass of the
// S-box circuits serves 128 (SSE2, AVX's 128-bit form, WebAssembly SIMD), 256
// (AVX2) or 512 (AVX-512) blocks. The circuits come from tools/gen_sbox_circuits.py
// (Des/sbox_circuits*.inc). Each instruction set has a file of its own, built
// with its flags; Des/blocks.cpp alone chooses which passes run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Des/table_des.hpp"

namespace zorvane::Des::bitslice {

// Round-key bits as lane masks, all ones or zero, per round in the order the
// direction uses them. Within a round, entry 24 * w + 6 * i + p is input bit
// p + 1 of S-box 2i + w + 1 (the order of the schedule's two words, which
// makes the masks cheap to build). A secret: its owner wipes it.
struct KeyBits {
    std::uint32_t bit[16][48];
};
// static: the instruction-set files must not emit a shared copy (bitslice_impl.hpp).
static constexpr unsigned KeyBitIndex(unsigned box, unsigned p) { return 24 * (box % 2) + 6 * (box / 2) + p; }

// The masks of a schedule (SSE2; x86 only), the same eight at a time (where
// common::cpu::HasAvx2() only), and with WebAssembly SIMD (a module built
// with it only).
void MakeKeyBits(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;
void MakeKeyBitsAvx2(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;
void MakeKeyBitsSimd128(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;

// Blocks per pass of each width.
constexpr std::size_t kNarrowBlocks = 128;
constexpr std::size_t kAvx2Blocks = 256;
constexpr std::size_t kAvx512Blocks = 512;

// Whole passes over `n` blocks, `n` a multiple of the width: `in` and `out`
// may be the same address. The ToHex forms write each enciphered block as 16
// uppercase hex digits, straight from the registers.
// SSE2, 128 blocks a pass.
void PassesSse2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
// Where common::cpu::HasAvx2(): 256 blocks a pass, and 128 in the AVX
// encoding for a run of fewer.
void PassesAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void PassesAvx128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void PassesToHexAvx2(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept;
void PassesToHexAvx128(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept;
// WebAssembly SIMD (Des/bitslice_simd128.cpp): 128 blocks a pass.
void PassesSimd128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void PassesToHexSimd128(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept;
// Where common::cpu::HasAvx512(): 512 blocks a pass.
void PassesAvx512(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void PassesToHexAvx512(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept;
// One pass over the `bytes` of `in` (fewer than 8 * 512) and zero bytes after
// them, reading nothing past them, and writing the (bytes + 7) / 8 blocks
// they make: with masked loads and stores, no padded copy.
void PartialPassAvx512(const KeyBits& keys, const std::uint8_t* in, std::size_t bytes, std::uint8_t* out) noexcept;
void PartialPassToHexAvx512(const KeyBits& keys, const std::uint8_t* in, std::size_t bytes, char* hex) noexcept;

// The passes keep the state of a pass in stack arrays (plain text, when
// decrypting), and on x86 the out-of-line round and transposition below them
// spill state words to slots of their own: their frames reach less than
// kPassFrame bytes below their caller, kPassFrameAvx512 for AVX-512's 64-byte
// words, with room to spare (the depths are in docs/maintaining.md), and the caller
// wipes that much, arrays and spills alike, once it is done with them
// (common::WipeStackBelow). The AVX-512 file does it with its own wide
// stores, called from the same depth as the passes. WebAssembly keeps what
// the compiler cannot hold in registers in the engine's locals, never in
// linear memory: the named arrays, which the passes wipe there, are all a
// pass leaves.
constexpr std::size_t kPassFrame = 6144;
constexpr std::size_t kPassFrameAvx512 = 14336;
void WipePassFramesAvx512() noexcept;

}  // namespace zorvane::Des::bitslice

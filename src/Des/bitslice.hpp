// Ships. Bitsliced DES for long runs of blocks: every bit of a block sits in its own
// vector register lane group, one lane per block, so one pass of the S-box
// circuits serves 128 (SSE2) or 256 (AVX2) blocks. The circuits come from
// tools/gen_sbox_circuits.py (Des/sbox_circuits.inc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Des/table_des.hpp"

namespace zorvane::Des::bitslice {

// Round-key bits as lane masks, all ones or zero, per round in the order the
// direction uses them. Within a round, entry 24 * w + 6 * i + p is input bit
// p + 1 of S-box 2i + w + 1 (the order of the schedule's two words, which
// makes the masks cheap to build).
struct KeyBits {
    std::uint32_t bit[16][48];
};
// static: the instruction-set files must not emit a shared copy (bitslice_impl.hpp).
static constexpr unsigned KeyBitIndex(unsigned box, unsigned p) { return 24 * (box % 2) + 6 * (box / 2) + p; }

// Enciphers or deciphers the first blocks of `n` with the bitsliced code when
// the CPU has it and `n` is past the size where it wins (48 blocks; when at
// least that many are left after the whole passes, they are padded to one
// more pass, of 256 blocks on AVX2 when more than 128 are left); returns how
// many it did, leaving the rest to the table code.
std::size_t CryptBlocks(const Des::table_des::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept;

// The two widths, for the dispatcher and the tests: `n` a multiple of 128
// (SSE2) or 256 (AVX2); `in` and `out` may be the same address.
constexpr std::size_t kSse2Blocks = 128;
constexpr std::size_t kAvx2Blocks = 256;
void CryptSse2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
void CryptAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;
// 128 blocks per pass, in the AVX encoding: for the last 128 blocks on an
// AVX2 CPU. `n` a multiple of 128.
void CryptAvx128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;

// Enciphers the first blocks of `n` straight to uppercase hex, 16 digits a
// block, when the CPU has AVX2: the whole 256-block passes, and one of 128
// blocks when 128 to 175 are left; returns how many it did, leaving the rest
// to the caller. `schedule` is an encryption schedule.
std::size_t EncryptToHex(const Des::table_des::Schedule& schedule, const std::uint8_t* in, char* hex,
                         std::size_t n) noexcept;
// `n` a multiple of 128.
void EncryptToHexAvx2(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept;

// Des::table_des::BuildSchedule with AVX2 loads; where common::cpu::HasAvx2() only.
void BuildScheduleAvx2(const std::uint8_t key[8], Des::table_des::Schedule& schedule) noexcept;

// The masks of a schedule (SSE2; x86 only), and the same eight at a time
// (where common::cpu::HasAvx2() only).
void MakeKeyBits(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;
void MakeKeyBitsAvx2(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept;

}  // namespace zorvane::Des::bitslice

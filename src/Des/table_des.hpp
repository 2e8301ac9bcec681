// Ships. Table-driven DES: the same cipher as DesCryptBlock, with the
// standard's tables turned into lookup tables (Des/table_des_tables.hpp), a
// key schedule of fixed bit operations (Des/key_schedule_impl.hpp), and a
// few blocks enciphered side by side so that their lookups overlap. Which routine serves how many blocks
// is chosen by Des/blocks.cpp alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvane::Des::table_des {

// The sixteen round keys, two words per round in the layout of
// Des/table_des_tables.hpp. The owner wipes it.
struct Schedule {
    std::uint32_t k[32];
};

// Zeroes the round keys.
void WipeSchedule(Schedule& schedule) noexcept;

// From the 8 key bytes; the parity bits are never read (Des/key_schedule.cpp).
void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept;
// The same without AVX2, for any CPU.
void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept;
// The same with AVX2, and that of the key whose first n bytes (n <= 8) are
// `key` and whose others are zero; where common::cpu::HasAvx2() only
// (Des/key_schedule_avx2.cpp).
void BuildScheduleAvx2(const std::uint8_t key[8], Schedule& schedule) noexcept;
void BuildTextScheduleAvx2(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept;
// The same with AVX-512; where common::cpu::HasAvx512() only
// (Des/key_schedule_avx512.cpp).
void BuildTextScheduleAvx512(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept;
// The same with BITALG's bit gather; where common::cpu::HasAvx512Bitalg().
void BuildTextScheduleBitalg(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept;
// From a text key: the key padded with zero bytes to 8 bytes, then its first 8.
void BuildTextSchedule(std::string_view key, Schedule& schedule) noexcept;

// The round keys of a text key, wiped when they go out of scope.
struct TextSchedule {
    Schedule s;
    explicit TextSchedule(std::string_view key) noexcept { BuildTextSchedule(key, s); }
    TextSchedule(const TextSchedule&) = delete;
    TextSchedule& operator=(const TextSchedule&) = delete;
    ~TextSchedule() { WipeSchedule(s); }
};

// The rounds on a group of `width` blocks side by side, ECB; `in` and `out`
// may be the same address. The portable rounds work on 32-bit halves and
// take 1 to kPortableWidth blocks; they hold more values than a 32-bit x86
// has registers, so their caller wipes kPortableFrame bytes of the stack
// below it afterwards (common::WipeStackBelow), which covers their frames, the
// red zone included, with room to spare (the depths are in docs/maintaining.md).
// Des/table_des.cpp.
constexpr unsigned kPortableWidth = 8;
constexpr std::size_t kPortableFrame = 384;
void RoundsPortable(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                    std::uint8_t* out) noexcept;

// x86-64 only (Des/table_rounds_x86_64.cpp): 1 to kX86_64Width blocks on
// 64-bit halves, with BMI2's rotations or without. Up to kX86_64InRegisters
// blocks are held in registers alone; more leave values in the stack below
// their caller, which wipes kX86_64Frame bytes of it afterwards. The ToHex
// form writes each enciphered block as 16 uppercase hex digits instead, and
// reads `bytes` of `in` (more than 8 * (width - 1)): a partial last block is
// zero-padded where it lies, in registers.
constexpr unsigned kX86_64Width = 4;
constexpr unsigned kX86_64InRegisters = 3;
constexpr std::size_t kX86_64Frame = 256;
void RoundsX86_64(const Schedule& schedule, bool decrypt, bool bmi2, unsigned width, const std::uint8_t* in,
                  std::uint8_t* out) noexcept;
void EncryptToHexX86_64(const Schedule& schedule, bool bmi2, unsigned width, const std::uint8_t* in,
                        std::size_t bytes, char* hex) noexcept;
// x86-64 only: eight blocks on 32-bit halves, the portable rounds with f's
// indexes taken from byte registers, for the groups of eight; their caller
// wipes kPortableFrame bytes of the stack below it afterwards.
void RoundsEightX86_64(const Schedule& schedule, bool decrypt, const std::uint8_t* in, std::uint8_t* out) noexcept;

}  // namespace zorvane::Des::table_des

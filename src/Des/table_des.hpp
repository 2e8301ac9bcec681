// Ships. DES a few blocks at a time: the same cipher as DesCryptBlock, with
// the standard's tables turned into constants (Des/table_des_tables.hpp), a
// key schedule of fixed bit operations (Des/key_schedule_impl.hpp), and a
// few blocks enciphered side by side so that their rounds overlap. Which
// routine serves how many blocks is chosen by Des/blocks.cpp alone.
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

// The rounds on a group of `width` blocks side by side, ECB, 1 to
// kCtWidth; `in` and `out` may be the same address. They load from no
// address and branch on nothing that the key or the text decides
// (Des/few_scalar.cpp). They hold more values than a 32-bit x86 has
// registers, so their caller wipes kCtFrame bytes of the stack below it
// afterwards (common::WipeStackBelow), which covers their frames, the red
// zone included, with room to spare (the depths are in docs/maintaining.md).
constexpr unsigned kCtWidth = 4;
constexpr std::size_t kCtFrame = 384;
void RoundsCt(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
              std::uint8_t* out) noexcept;
// The same with BMI1's bit field extraction, x86-64 only, where
// common::cpu::HasBmi2() (every such CPU has BMI1 too).
void RoundsBextr(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                 std::uint8_t* out) noexcept;

}  // namespace zorvane::Des::table_des

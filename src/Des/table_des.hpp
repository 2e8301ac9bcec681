// Ships. Table-driven DES for the text services: the same cipher as DesCryptBlock,
// with the standard's tables turned into lookup tables (Des/table_des_tables.hpp),
// a key schedule made of table lookups, and several blocks in flight at once.
// Long runs of blocks go to the bitsliced code when the CPU has it.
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

// From the 8 key bytes; the parity bits are never read.
void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept;
// The same without AVX2, for any CPU.
void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept;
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

// ECB over `n` whole blocks; `in` and `out` may be the same address. These
// pick the fastest code for `n` on this CPU.
void EncryptBlocks(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t n) noexcept;
void DecryptBlocks(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t n) noexcept;

// The table-driven code alone, whatever `n`.
void EncryptBlocksTable(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept;
void DecryptBlocksTable(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept;

}  // namespace zorvane::Des::table_des

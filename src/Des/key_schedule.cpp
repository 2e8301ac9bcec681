// The key schedule of the table-driven DES: the round keys of a key are the
// table rows of its eight bytes ORed together (Des/table_des_tables.hpp).
#include <cstring>

#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "common/cpu.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {
namespace {

// The schedule of a key whose first n bytes (n <= 8) are `key` and whose
// other bytes are zero, 128 bits at a time (on x86-64 as fast as 256 bits at
// a time without AVX2's loads).
inline void OrRows(const std::uint8_t* key, std::size_t n, Schedule& schedule) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr unsigned kLanes = 32 / 4;
    Lanes acc[kLanes] = {};
    // All eight rows, a byte past the key taken as zero (row 0 is zeros):
    // a loop of fixed length keeps the sums in registers.
#pragma GCC unroll 8
    for (std::size_t c = 0; c < 8; ++c) {
        const std::uint8_t byte = c < n ? key[c] : 0;
        const std::uint32_t* row = kSchedule[c][byte >> 1].data();
        for (unsigned i = 0; i < kLanes; ++i) {
            Lanes part;
            std::memcpy(&part, row + 4 * i, sizeof part);
            acc[i] |= part;
        }
    }
    // The accumulators live in registers; the schedule is the only copy.
    std::memcpy(schedule.k, acc, sizeof acc);
}

}  // namespace

void WipeSchedule(Schedule& schedule) noexcept { common::SecureWipeObject(schedule); }

void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept {
#if ZORVANE_X86
    // On 32-bit x86 the 128-bit sums are not vector code unless the CPU's
    // AVX2 is asked for (no SSE2 is assumed there).
    if (common::cpu::HasAvx2()) {
        BuildScheduleAvx2(key, schedule);
        return;
    }
#endif
    OrRows(key, 8, schedule);
}

void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept { OrRows(key, 8, schedule); }

void BuildTextSchedule(std::string_view key, Schedule& schedule) noexcept {
    const std::size_t n = key.size() < 8 ? key.size() : 8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
#if ZORVANE_X86
    if (n == 8 && common::cpu::HasAvx2()) {
        BuildScheduleAvx2(bytes, schedule);
        return;
    }
#endif
    // The key is read where it lies, with no padded copy to wipe.
    OrRows(bytes, n, schedule);
}

}  // namespace zorvane::Des::table_des

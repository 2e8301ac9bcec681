// The key schedule of the table-driven DES with AVX2's 256-bit loads. Only
// this file of the key schedule is built with AVX2 enabled
// (src/CMakeLists.txt); Des/key_schedule.cpp calls it only where
// common::cpu::HasAvx2().
#if ZORVANE_X86
#include <immintrin.h>

#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"

namespace zorvane::Des::table_des {

void BuildScheduleAvx2(const std::uint8_t key[8], Schedule& schedule) noexcept {
    // The eight table rows of the key's bytes ORed together, 256 bits at a
    // time, into four named accumulators: they stay in registers (an array
    // of four was kept on the stack, where no wipe reaches it). The table
    // as the plain array it is laid out as: std::array's accessors would be
    // emitted here, built for AVX2, as weak copies in builds that do not
    // inline them. Row v of byte c lies (v >> 1) * 128 bytes into its
    // block, which is the byte with its parity bit cleared, times 64.
    static_assert(sizeof kSchedule == 8 * 128 * 128 && sizeof kSchedule[0][0] == 128);
    const auto* table = reinterpret_cast<const unsigned char*>(&kSchedule);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
#pragma GCC unroll 8
    for (unsigned c = 0; c < 8; ++c) {
        const auto* row = reinterpret_cast<const __m256i*>(table + 128 * 128 * c +
                                                           std::size_t{key[c] & 0xFEu} * 64);
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(row));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(row + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(row + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(row + 3));
    }
    auto* out = reinterpret_cast<__m256i*>(schedule.k);
    _mm256_storeu_si256(out, a0);
    _mm256_storeu_si256(out + 1, a1);
    _mm256_storeu_si256(out + 2, a2);
    _mm256_storeu_si256(out + 3, a3);
}

}  // namespace zorvane::Des::table_des
#endif

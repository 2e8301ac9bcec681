// The bitsliced DES on SSE2: 128 blocks per pass. Built with SSE2 enabled
// (src/CMakeLists.txt); on 32-bit x86 Des/blocks.cpp asks the CPU first.
#if ZORVANE_X86
#include <emmintrin.h>

#include "Des/bitslice.hpp"

namespace zorvane::Des::bitslice {
namespace {
#include "Des/sbox_circuits.inc"
}  // namespace
}  // namespace zorvane::Des::bitslice

#include "Des/bitslice_v128.hpp"

namespace zorvane::Des::bitslice {

void MakeKeyBits(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept {
    for (unsigned round = 0; round < 16; ++round) {
        const std::uint32_t* words = schedule.k + 2 * (decrypt ? 15 - round : round);
        for (unsigned w = 0; w < 2; ++w) {
            const __m128i v = _mm_set1_epi32(static_cast<int>(words[w]));
            for (unsigned g = 0; g < 24; g += 4) {
                const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kSlotMasks.mask + g));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&keys.bit[round][24 * w + g]),
                                 _mm_cmpeq_epi32(_mm_and_si128(v, m), m));
            }
        }
    }
}

void PassesSse2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Lanes128>(keys, in, out, n);
}

}  // namespace zorvane::Des::bitslice
#endif

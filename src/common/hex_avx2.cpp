// Ships. Hex decoding with AVX2, 32 pairs at a time, for the long texts of
// decryption. Built with AVX2 enabled (src/CMakeLists.txt), called only
// where common::cpu::HasAvx2().
#if ZORVANE_X86
#include <immintrin.h>

#include "common/hex_vectors.hpp"

namespace zorvane::common::hex {
namespace {

// Values of 32 characters by range tests (unsigned, through the minimum);
// the lanes that are no hex digit are set in *bad.
inline __m256i Values32(__m256i c, __m256i* bad) {
    const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    *bad = _mm256_or_si256(*bad, _mm256_xor_si256(_mm256_or_si256(isDigit, isLetter), _mm256_set1_epi8(-1)));
    return _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, isDigit);
}

}  // namespace

std::size_t DecodeAvx2(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept {
    // A pair's value is 16 * high + low: one multiply-add of neighbouring bytes.
    const __m256i weights = _mm256_set1_epi16(0x0110);
    __m256i badLanes = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = Values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)), &badLanes);
        const __m256i b = Values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)), &badLanes);
        const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
        // packus works within 128-bit halves: quarters 0, 2, 1, 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    *bad = !_mm256_testz_si256(badLanes, badLanes);
    return i;
}

}  // namespace zorvane::common::hex
#endif

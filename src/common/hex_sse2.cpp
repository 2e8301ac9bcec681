// Ships. Hex text with SSE2, 16 bytes at a time. Built with SSE2 enabled
// (src/CMakeLists.txt); on 32-bit x86 common/hex.cpp asks the CPU first.
#if ZORVANE_X86
#include <emmintrin.h>

#include "common/hex_vectors.hpp"

namespace zorvane::common::hex {
namespace {

// Nibble to digit: '0' + n, plus the gap to the letters when n > 9.
inline __m128i Digits(__m128i n, char letterGap) {
    const __m128i big = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(big, _mm_set1_epi8(letterGap)));
}

// Values of 16 characters; the lanes that are no hex digit are set in *bad.
inline __m128i Values(__m128i c, __m128i* bad) {
    // Unsigned range tests with signed compares: c - lo + 0x80 < 0x80 + count.
    const __m128i isDigit = _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x80 - '0')),
                                           _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i isLetter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(0x80 - 'a')),
                                            _mm_set1_epi8(static_cast<char>(0x80 + 6)));
    *bad = _mm_or_si128(*bad, _mm_andnot_si128(_mm_or_si128(isDigit, isLetter), _mm_set1_epi8(-1)));
    const __m128i digit = _mm_and_si128(isDigit, _mm_sub_epi8(c, _mm_set1_epi8('0')));
    const __m128i letter = _mm_and_si128(isLetter, _mm_sub_epi8(folded, _mm_set1_epi8('a' - 10)));
    return _mm_or_si128(digit, letter);
}

// Pairs of nibble values (high first) to bytes, in the low half of each 16-bit lane.
inline __m128i JoinPairs(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(v, 8));
}

}  // namespace

// 16 bytes at a time, then 8 if as many are left (the one block of a short
// text); returns how many bytes it encoded.
std::size_t EncodeSse2(char letterGap, const std::uint8_t* in, std::size_t n, char* out) noexcept {
    const __m128i low = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = Digits(_mm_and_si128(_mm_srli_epi16(v, 4), low), letterGap);
        const __m128i lo = Digits(_mm_and_si128(v, low), letterGap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
    if (i + 8 <= n) {  // one DES block
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = Digits(_mm_and_si128(_mm_srli_epi16(v, 4), low), letterGap);
        const __m128i lo = Digits(_mm_and_si128(v, low), letterGap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        i += 8;
    }
    return i;
}

// 16 pairs at a time, then 8 if as many are left; returns how many it
// decoded, *bad telling whether any
// of their characters was no digit.
std::size_t DecodeSse2(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept {
    __m128i badLanes = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), &badLanes);
        const __m128i b = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), &badLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(JoinPairs(a), JoinPairs(b)));
    }
    if (i + 8 <= pairs) {  // one DES block
        const __m128i a = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), &badLanes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(JoinPairs(a), _mm_setzero_si128()));
        i += 8;
    }
    *bad = _mm_movemask_epi8(badLanes) != 0;
    return i;
}

std::size_t CheckSse2(const char* in, std::size_t n, bool* bad) noexcept {
    __m128i badLanes = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), &badLanes);
    }
    *bad = _mm_movemask_epi8(badLanes) != 0;
    return i;
}

}  // namespace zorvane::common::hex
#endif

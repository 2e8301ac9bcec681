// Ships. The 128-bit lane type of the bitsliced DES, for Des/bitslice_impl.hpp.
// Included by the SSE2 file and by the AVX2 file, which gets the same code in
// the three-operand VEX encoding. Internal linkage, as everything there.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstring>

#include "Des/bitslice_impl.hpp"

namespace zorvane::Des::bitslice {
namespace {

struct Lanes128 {
    static constexpr std::size_t kLanes64 = 2;
    __m128i v;

    static Lanes128 Load(const std::uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    static void Store(std::uint8_t* p, Lanes128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
    static Lanes128 Ones() { return {_mm_set1_epi32(-1)}; }
    static Lanes128 Repeat64(unsigned long long m) { return {_mm_set1_epi64x(static_cast<long long>(m))}; }
    static Lanes128 XorMask(Lanes128 x, const std::uint32_t* m) {
#if defined(__AVX2__)
        // As a float, so that it folds into one broadcast load (vbroadcastss).
        float f;
        std::memcpy(&f, m, sizeof f);
        return {_mm_xor_si128(x.v, _mm_castps_si128(_mm_set1_ps(f)))};
#else
        return {_mm_xor_si128(x.v, _mm_set1_epi32(static_cast<int>(*m)))};
#endif
    }
#if defined(__AVX2__)
    // 16 bytes as 32 uppercase hex digits, the high digit of each byte first.
    static void StoreHex(char* p, Lanes128 x) {
        const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
        const __m128i low = _mm_set1_epi8(0x0F);
        const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(x.v, 4), low));
        const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(x.v, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    friend Lanes128 operator&(Lanes128 a, Lanes128 b) { return {_mm_and_si128(a.v, b.v)}; }
    friend Lanes128 operator|(Lanes128 a, Lanes128 b) { return {_mm_or_si128(a.v, b.v)}; }
    friend Lanes128 operator^(Lanes128 a, Lanes128 b) { return {_mm_xor_si128(a.v, b.v)}; }
    friend Lanes128 AndNot(Lanes128 a, Lanes128 b) { return {_mm_andnot_si128(b.v, a.v)}; }
    // The three-input gate of the ternary circuits, built from the others:
    // bit (a << 2 | b << 1 | c) of IMM, as vpternlogq computes it.
    template <unsigned IMM>
    friend Lanes128 Ternary(Lanes128 a, Lanes128 b, Lanes128 c) {
        __m128i r = _mm_setzero_si128();
        const __m128i ones = _mm_set1_epi32(-1);
        for (unsigned m = 0; m < 8; ++m) {
            if ((IMM >> m) & 1) {
                const __m128i x = (m & 4) ? a.v : _mm_xor_si128(a.v, ones);
                const __m128i y = (m & 2) ? b.v : _mm_xor_si128(b.v, ones);
                const __m128i z = (m & 1) ? c.v : _mm_xor_si128(c.v, ones);
                r = _mm_or_si128(r, _mm_and_si128(_mm_and_si128(x, y), z));
            }
        }
        return {r};
    }

    template <int S>
    static Lanes128 ShiftLeft64(Lanes128 x) { return {_mm_slli_epi64(x.v, S)}; }
    template <int S>
    static Lanes128 ShiftRight64(Lanes128 x) { return {_mm_srli_epi64(x.v, S)}; }

    // The interleaves of the transposition (Des/bitslice_impl.hpp).
    template <unsigned kBits, bool kHigh>
    static Lanes128 Unpack(Lanes128 a, Lanes128 b) {
        if constexpr (kBits == 8) return {kHigh ? _mm_unpackhi_epi8(a.v, b.v) : _mm_unpacklo_epi8(a.v, b.v)};
        if constexpr (kBits == 16) return {kHigh ? _mm_unpackhi_epi16(a.v, b.v) : _mm_unpacklo_epi16(a.v, b.v)};
        if constexpr (kBits == 32) return {kHigh ? _mm_unpackhi_epi32(a.v, b.v) : _mm_unpacklo_epi32(a.v, b.v)};
        if constexpr (kBits == 64) return {kHigh ? _mm_unpackhi_epi64(a.v, b.v) : _mm_unpacklo_epi64(a.v, b.v)};
    }
};

}  // namespace
}  // namespace zorvane::Des::bitslice

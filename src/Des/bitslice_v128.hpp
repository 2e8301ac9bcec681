// Ships. The 128-bit lane type of the bitsliced DES, for Des/bitslice_impl.hpp.
// Included by the SSE2 file and by the AVX2 file, which gets the same code in
// the three-operand VEX encoding. Internal linkage, as everything there.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "Des/bitslice_impl.hpp"

namespace zorvane::Des::bitslice {
namespace {

struct Lanes128 {
    static constexpr std::size_t kLanes64 = 2;
    __m128i v;

    static Lanes128 Load(const std::uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    static void Store(std::uint8_t* p, Lanes128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
    static Lanes128 Zero() { return {_mm_setzero_si128()}; }
    static Lanes128 Ones() { return {_mm_set1_epi32(-1)}; }
    static Lanes128 Broadcast(const std::uint32_t* m) {
#if defined(__AVX2__)
        // As a float, so that it folds into one broadcast load (vbroadcastss).
        float f;
        std::memcpy(&f, m, sizeof f);
        return {_mm_castps_si128(_mm_set1_ps(f))};
#else
        return {_mm_set1_epi32(static_cast<int>(*m))};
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

    template <int S>
    static void SwapBlocks(Lanes128* a, unsigned long long m) {
        const __m128i mask = _mm_set1_epi64x(static_cast<long long>(m));
        for (int k = 0; k < 64; k = ((k | S) + 1) & ~S) {
            const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(a[k].v, S), a[k + S].v), mask);
            a[k].v = _mm_xor_si128(a[k].v, _mm_slli_epi64(t, S));
            a[k + S].v = _mm_xor_si128(a[k + S].v, t);
        }
    }
};

}  // namespace
}  // namespace zorvane::Des::bitslice

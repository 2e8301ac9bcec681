// The bitsliced DES on SSE2: 128 blocks per pass. Built with SSE2 enabled
// (src/CMakeLists.txt); on 32-bit x86 the dispatcher asks the CPU first.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "des_bitslice_impl.hpp"

namespace zorvane::bitslice {
namespace {

struct Sse2 {
    static constexpr std::size_t kLanes64 = 2;
    __m128i v;

    static Sse2 Load(const std::uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    static void Store(std::uint8_t* p, Sse2 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
    static Sse2 Zero() { return {_mm_setzero_si128()}; }
    static Sse2 Ones() { return {_mm_set1_epi32(-1)}; }
    static Sse2 Broadcast(std::uint32_t m) { return {_mm_set1_epi32(static_cast<int>(m))}; }
    friend Sse2 operator&(Sse2 a, Sse2 b) { return {_mm_and_si128(a.v, b.v)}; }
    friend Sse2 operator|(Sse2 a, Sse2 b) { return {_mm_or_si128(a.v, b.v)}; }
    friend Sse2 operator^(Sse2 a, Sse2 b) { return {_mm_xor_si128(a.v, b.v)}; }
    friend Sse2 AndNot(Sse2 a, Sse2 b) { return {_mm_andnot_si128(b.v, a.v)}; }

    template <int S>
    static void SwapBlocks(Sse2* a, unsigned long long m) {
        const __m128i mask = _mm_set1_epi64x(static_cast<long long>(m));
        for (int k = 0; k < 64; k = ((k | S) + 1) & ~S) {
            const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(a[k].v, S), a[k + S].v), mask);
            a[k].v = _mm_xor_si128(a[k].v, _mm_slli_epi64(t, S));
            a[k + S].v = _mm_xor_si128(a[k + S].v, t);
        }
    }
};

}  // namespace

void CryptSse2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    CryptAll<Sse2>(keys, in, out, n);
}

}  // namespace zorvane::bitslice
#endif

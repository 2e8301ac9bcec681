// The bitsliced DES on AVX2: 256 blocks per pass. Only this file is built
// with AVX2 enabled (src/CMakeLists.txt); the dispatcher runs it only where
// common::cpu::HasAvx2().
#if ZORVANE_X86
#include <immintrin.h>

#include "Des/bitslice_impl.hpp"
#include "Des/bitslice_v128.hpp"
#include "Des/table_des_tables.hpp"

namespace zorvane::Des::bitslice {
namespace {

struct Avx2 {
    static constexpr std::size_t kLanes64 = 4;
    __m256i v;

    static Avx2 Load(const std::uint8_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
    static void Store(std::uint8_t* p, Avx2 x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v); }
    static Avx2 Zero() { return {_mm256_setzero_si256()}; }
    static Avx2 Ones() { return {_mm256_set1_epi32(-1)}; }
    static Avx2 Broadcast(const std::uint32_t* m) {
        return {_mm256_broadcastd_epi32(_mm_cvtsi32_si128(static_cast<int>(*m)))};  // one broadcast load
    }
    // 32 bytes as 64 uppercase hex digits, the high digit of each byte first.
    static void StoreHex(char* p, Avx2 x) {
        const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
                                                'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                                'C', 'D', 'E', 'F');
        const __m256i low = _mm256_set1_epi8(0x0F);
        const __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(x.v, 4), low));
        const __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(x.v, low));
        // Within each 128-bit half: bytes 0-7 and 8-15 of that half.
        const __m256i first = _mm256_unpacklo_epi8(hi, lo), second = _mm256_unpackhi_epi8(hi, lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(first, second, 0x31));
    }
    friend Avx2 operator&(Avx2 a, Avx2 b) { return {_mm256_and_si256(a.v, b.v)}; }
    friend Avx2 operator|(Avx2 a, Avx2 b) { return {_mm256_or_si256(a.v, b.v)}; }
    friend Avx2 operator^(Avx2 a, Avx2 b) { return {_mm256_xor_si256(a.v, b.v)}; }
    friend Avx2 AndNot(Avx2 a, Avx2 b) { return {_mm256_andnot_si256(b.v, a.v)}; }

    template <int S>
    static void SwapBlocks(Avx2* a, unsigned long long m) {
        const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(m));
        for (int k = 0; k < 64; k = ((k | S) + 1) & ~S) {
            const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(a[k].v, S), a[k + S].v), mask);
            a[k].v = _mm256_xor_si256(a[k].v, _mm256_slli_epi64(t, S));
            a[k + S].v = _mm256_xor_si256(a[k + S].v, t);
        }
    }
};

}  // namespace

void CryptAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    CryptAll<Avx2>(keys, in, out, n);
}

void BuildScheduleAvx2(const std::uint8_t key[8], Des::table_des::Schedule& schedule) noexcept {
    // The eight table rows of the key's bytes ORed together, 256 bits at a
    // time, into four named accumulators: they stay in registers (an array
    // of four was kept on the stack, where no wipe reaches it), and each row
    // is found once.
    // The table as the plain array it is laid out as: std::array's accessors
    // would be emitted here, built for AVX2, as weak copies in builds that do
    // not inline them.
    using Rows = std::uint32_t[8][128][32];
    static_assert(sizeof(Rows) == sizeof Des::table_des::kSchedule);
    const auto& table = *reinterpret_cast<const Rows*>(&Des::table_des::kSchedule);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (unsigned c = 0; c < 8; ++c) {
        const auto* row = reinterpret_cast<const __m256i*>(table[c][key[c] >> 1]);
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

void MakeKeyBitsAvx2(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept {
    const __m256i m[3] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask + 8)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask + 16))};
    for (unsigned round = 0; round < 16; ++round) {
        const std::uint32_t* words = schedule.k + 2 * (decrypt ? 15 - round : round);
        for (unsigned w = 0; w < 2; ++w) {
            const __m256i v = _mm256_set1_epi32(static_cast<int>(words[w]));
            auto* to = reinterpret_cast<__m256i*>(&keys.bit[round][24 * w]);
            for (unsigned g = 0; g < 3; ++g) {
                _mm256_storeu_si256(to + g, _mm256_cmpeq_epi32(_mm256_and_si256(v, m[g]), m[g]));
            }
        }
    }
}

void CryptAvx128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    CryptAll<Lanes128>(keys, in, out, n);
}

void EncryptToHexAvx2(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    const std::size_t wide = n / kAvx2Blocks * kAvx2Blocks;
    auto* out = reinterpret_cast<std::uint8_t*>(hex);
    CryptAll<Avx2, true>(keys, in, out, wide);
    CryptAll<Lanes128, true>(keys, in + 8 * wide, out + 16 * wide, n - wide);
}

}  // namespace zorvane::Des::bitslice
#endif

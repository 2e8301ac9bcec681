// The bitsliced DES on AVX2: 256 blocks per pass, and the 128-bit passes in
// the AVX encoding for runs of fewer. Only this file is built with AVX2
// enabled (src/CMakeLists.txt); Des/blocks.cpp runs it only where
// common::cpu::HasAvx2().
#if ZORVANE_X86
#include <immintrin.h>

#include "Des/bitslice.hpp"

namespace zorvane::Des::bitslice {
namespace {
#include "Des/sbox_circuits.inc"
}  // namespace
}  // namespace zorvane::Des::bitslice

#include "Des/bitslice_v128.hpp"

namespace zorvane::Des::bitslice {
namespace {

struct Avx2 {
    static constexpr std::size_t kLanes64 = 4;
    __m256i v;

    static Avx2 Load(const std::uint8_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
    static void Store(std::uint8_t* p, Avx2 x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v); }
    static Avx2 Ones() { return {_mm256_set1_epi32(-1)}; }
    static Avx2 Repeat64(unsigned long long m) { return {_mm256_set1_epi64x(static_cast<long long>(m))}; }
    static Avx2 XorMask(Avx2 x, const std::uint32_t* m) {
        return {_mm256_xor_si256(x.v, _mm256_broadcastd_epi32(_mm_cvtsi32_si128(static_cast<int>(*m))))};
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
    static Avx2 ShiftLeft64(Avx2 x) { return {_mm256_slli_epi64(x.v, S)}; }
    template <int S>
    static Avx2 ShiftRight64(Avx2 x) { return {_mm256_srli_epi64(x.v, S)}; }

    // The byte step trades whole bytes: a blend of the word and the other
    // word shifted takes two instructions where the exchange takes three.
    // Between a and b: a keeps the low half of each group of 2S bits and
    // takes the low half of b's, b takes the high half of a's and keeps its own.
    template <int S>
    static void TradeBytes(Avx2& a, Avx2& b) {
        const __m256i up = _mm256_slli_epi64(b.v, S), down = _mm256_srli_epi64(a.v, S);
        if constexpr (S == 32) {
            a.v = _mm256_blend_epi32(a.v, up, 0xAA);
            b.v = _mm256_blend_epi32(down, b.v, 0xAA);
        } else if constexpr (S == 16) {
            a.v = _mm256_blend_epi16(a.v, up, 0xAA);
            b.v = _mm256_blend_epi16(down, b.v, 0xAA);
        } else {
            const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
            a.v = _mm256_blendv_epi8(a.v, up, high);
            b.v = _mm256_blendv_epi8(down, b.v, high);
        }
    }

    template <bool kBits>
    static constexpr std::size_t Slot(unsigned group, unsigned k) { return kBits ? 8 * group + k : group + 8 * k; }
    template <bool kBits>
    static void Transpose8(Avx2* r) {
        if constexpr (kBits) {
            Exchanges8<Avx2, 1>(r);
        } else {
            for (unsigned k = 0; k < 4; ++k) TradeBytes<32>(r[k], r[k + 4]);
            for (unsigned k = 0; k < 8; k += (k & 1) ? 3 : 1) TradeBytes<16>(r[k], r[k + 2]);
            for (unsigned k = 0; k < 8; k += 2) TradeBytes<8>(r[k], r[k + 1]);
        }
    }
};

}  // namespace

void PassesAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Avx2>(keys, in, out, n);
}

void PassesAvx128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Lanes128>(keys, in, out, n);
}

void PassesToHexAvx2(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Avx2, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
}

void PassesToHexAvx128(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Lanes128, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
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

}  // namespace zorvane::Des::bitslice
#endif

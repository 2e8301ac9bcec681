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

// The register type that Passes runs on here: four 64-bit lanes make a pass of 64 * 4 = 256
// blocks, and the 64 state words of 32 bytes hold exactly its 2048 bytes. It has no BitStepIn or
// BitStepOut, so BitStep falls back to Exchanges8, which is what the shifts and Repeat64 serve.
struct Avx2 {
    static constexpr std::size_t kLanes64 = 4;
    __m256i v;

    static Avx2 Load(const std::uint8_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
    static void Store(std::uint8_t* p, Avx2 x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v); }
    static Avx2 Ones() { return {_mm256_set1_epi32(-1)}; }
    static Avx2 Repeat64(unsigned long long m) { return {_mm256_set1_epi64x(static_cast<long long>(m))}; }
    // The mask at m must be all ones or zero, as KeyBits holds it: the broadcast then flips one
    // key bit's input for all 256 blocks, or for none.
    static Avx2 XorMask(Avx2 x, const std::uint32_t* m) {
        return {_mm256_xor_si256(x.v, _mm256_broadcastd_epi32(_mm_cvtsi32_si128(static_cast<int>(*m))))};
    }
    // 32 bytes as 64 uppercase hex digits, the high digit of each byte first:
    // the middle quarters swapped first, so that the interleaves of each
    // 128-bit half make 32 digits in the order of the bytes.
    static void StoreHex(char* p, Avx2 x) {
        const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
                                                'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                                'C', 'D', 'E', 'F');
        const __m256i low = _mm256_set1_epi8(0x0F);
        // 0xD8 orders the quarters 0, 2, 1, 3, so the low halves that unpacklo reads hold bytes
        // 0..15 and the high halves bytes 16..31.
        const __m256i v = _mm256_permute4x64_epi64(x.v, 0xD8);
        // The shift works on 16-bit units and pulls in bits of the neighbouring byte, which the
        // mask drops: bytes B4 3A are the unit 3AB4, shifted 03AB, masked 030B, the high digits B
        // and 3.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low), lo = _mm256_and_si256(v, low);
        // The lookup stays within each 128-bit half, hence the sixteen digits twice in the table.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_shuffle_epi8(digits, _mm256_unpacklo_epi8(hi, lo)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32),
                            _mm256_shuffle_epi8(digits, _mm256_unpackhi_epi8(hi, lo)));
    }
    friend Avx2 operator&(Avx2 a, Avx2 b) { return {_mm256_and_si256(a.v, b.v)}; }
    friend Avx2 operator|(Avx2 a, Avx2 b) { return {_mm256_or_si256(a.v, b.v)}; }
    friend Avx2 operator^(Avx2 a, Avx2 b) { return {_mm256_xor_si256(a.v, b.v)}; }
    // The intrinsic complements its first operand, so the arguments are swapped to give a & ~b.
    friend Avx2 AndNot(Avx2 a, Avx2 b) { return {_mm256_andnot_si256(b.v, a.v)}; }

    // Bits cross byte borders inside a lane here; Exchange masks them off after its right shift,
    // and its left shift moves only masked bits, which stay in their byte.
    template <int S>
    static Avx2 ShiftLeft64(Avx2 x) { return {_mm256_slli_epi64(x.v, S)}; }
    template <int S>
    static Avx2 ShiftRight64(Avx2 x) { return {_mm256_srli_epi64(x.v, S)}; }

    // The interleaves of the transposition (Des/bitslice_impl.hpp).
    template <unsigned kBits, bool kHigh>
    static Avx2 Unpack(Avx2 a, Avx2 b) {
        // These interleave within each 128-bit half, as GatherRest expects: with 64-bit units the
        // low form gives a0 b0 a2 b2.
        if constexpr (kBits == 8) return {kHigh ? _mm256_unpackhi_epi8(a.v, b.v) : _mm256_unpacklo_epi8(a.v, b.v)};
        if constexpr (kBits == 16) return {kHigh ? _mm256_unpackhi_epi16(a.v, b.v) : _mm256_unpacklo_epi16(a.v, b.v)};
        if constexpr (kBits == 32) return {kHigh ? _mm256_unpackhi_epi32(a.v, b.v) : _mm256_unpacklo_epi32(a.v, b.v)};
        if constexpr (kBits == 64) return {kHigh ? _mm256_unpackhi_epi64(a.v, b.v) : _mm256_unpacklo_epi64(a.v, b.v)};
    }
};

}  // namespace

void PassesAvx2(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Avx2>(keys, in, out, n);
}

void PassesAvx128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Lanes128>(keys, in, out, n);
}

// Each block reads 8 bytes and writes 16, so hex must not share memory with in: the first pass
// would overwrite input of the second.
void PassesToHexAvx2(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Avx2, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
}

void PassesToHexAvx128(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Lanes128, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
}

void MakeKeyBitsAvx2(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept {
    // The aligned loads rely on the alignas(64) of the table; entries 8 and 16 lie 32 and 64 bytes
    // in.
    const __m256i m[3] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask + 8)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kSlotMasks.mask + 16))};
    for (unsigned round = 0; round < 16; ++round) {
        // Decryption takes the round keys backwards: its round 0 reads k[30] and k[31].
        const std::uint32_t* words = schedule.k + 2 * (decrypt ? 15 - round : round);
        for (unsigned w = 0; w < 2; ++w) {
            const __m256i v = _mm256_set1_epi32(static_cast<int>(words[w]));
            auto* to = reinterpret_cast<__m256i*>(&keys.bit[round][24 * w]);
            for (unsigned g = 0; g < 3; ++g) {
                // Each mask has a single bit, so comparing with the mask itself yields all ones
                // when that bit is set, else zero: for mask 0x10, 0x30 gives 0xFFFFFFFF and 0x20
                // gives 0.
                _mm256_storeu_si256(to + g, _mm256_cmpeq_epi32(_mm256_and_si256(v, m[g]), m[g]));
            }
        }
    }
}

}  // namespace zorvane::Des::bitslice
#endif

// The bitsliced DES on AVX-512: 512 blocks per pass, with three-input gates
// (vpternlogq) where the circuits have them, and the transposition into and
// out of the bitsliced state in byte permutations (VBMI) and bit-matrix
// products (GFNI). Only this file is built with AVX-512 enabled
// (src/CMakeLists.txt); Des/blocks.cpp runs it only where
// common::cpu::HasAvx512().
#if ZORVANE_X86
#include <immintrin.h>

#include <array>

#include "Des/bitslice.hpp"

namespace zorvane::Des::bitslice {
namespace {
// The ternary circuits where the tree has them (every gate there is one of
// AVX-512's instructions), else the two-input ones, which the compiler
// merges into ternary gates where it can.
#if __has_include("Des/sbox_circuits_ternary.inc")
#include "Des/sbox_circuits_ternary.inc"
#else
#include "Des/sbox_circuits.inc"
#endif
}  // namespace
}  // namespace zorvane::Des::bitslice

#include "Des/bitslice_impl.hpp"

namespace zorvane::Des::bitslice {
namespace {

// vpermt2b indexes (byte i of the result: byte idx & 63 of the first source,
// or of the second when idx & 64) for the 8 x 8 transposition of the bytes
// of eight registers within each 64-bit lane: three levels of exchanges of
// 4, 2 and 1 bytes between registers k and k + 4, k + 2, k + 1, each taking
// one permutation per register. Level 3 may also reverse the bytes of each
// lane (for the bit-matrix step that follows it).
struct ByteTransposeIndexes {
    alignas(64) std::uint8_t low[3][64];    // the register with bit d clear: its low groups and b's
    alignas(64) std::uint8_t high[3][64];   // the other: a's high groups and its own
    alignas(64) std::uint8_t lowReversed[64];
    alignas(64) std::uint8_t highReversed[64];
};

constexpr ByteTransposeIndexes MakeByteTransposeIndexes() {
    ByteTransposeIndexes t{};
    constexpr unsigned kGroup[3] = {4, 2, 1};
    for (unsigned level = 0; level < 3; ++level) {
        const unsigned d = kGroup[level];
        for (unsigned q = 0; q < 64; ++q) {
            const unsigned lane = q / 8 * 8, i = q % 8 % (2 * d), base = q - i;
            t.low[level][q] = static_cast<std::uint8_t>(i < d ? q : 64 + base + i - d);
            t.high[level][q] = static_cast<std::uint8_t>(i < d ? base + i + d : 64 + q);
            (void)lane;
        }
    }
    for (unsigned q = 0; q < 64; ++q) {
        const unsigned mirror = q / 8 * 8 + 7 - q % 8;
        t.lowReversed[q] = t.low[2][mirror];
        t.highReversed[q] = t.high[2][mirror];
    }
    return t;
}
constexpr ByteTransposeIndexes kByteTranspose = MakeByteTransposeIndexes();

// vpermt2b indexes that interleave the high and the low hex digits of bytes
// 0..31 (first) and 32..63 (second) of a register.
struct HexInterleave {
    alignas(64) std::uint8_t first[64];
    alignas(64) std::uint8_t second[64];
    alignas(64) char digits[64];  // the sixteen digits in each 128-bit lane, for vpshufb
};
constexpr HexInterleave MakeHexInterleave() {
    HexInterleave h{};
    for (unsigned i = 0; i < 32; ++i) {
        h.first[2 * i] = static_cast<std::uint8_t>(i);
        h.first[2 * i + 1] = static_cast<std::uint8_t>(64 + i);
        h.second[2 * i] = static_cast<std::uint8_t>(32 + i);
        h.second[2 * i + 1] = static_cast<std::uint8_t>(96 + i);
    }
    for (unsigned i = 0; i < 64; ++i) h.digits[i] = "0123456789ABCDEF"[i % 16];
    return h;
}
constexpr HexInterleave kHexInterleave = MakeHexInterleave();

struct Avx512 {
    static constexpr std::size_t kLanes64 = 8;
    __m512i v;

    static Avx512 Load(const std::uint8_t* p) { return {_mm512_loadu_si512(p)}; }
    static void Store(std::uint8_t* p, Avx512 x) { _mm512_storeu_si512(p, x.v); }
    // The first n bytes (up to 64); the masked bytes are neither read nor
    // written, so nothing past the end of the text is touched.
    static __mmask64 First(std::size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
    static Avx512 LoadPartial(const std::uint8_t* p, std::size_t n) {
        return {n == 0 ? _mm512_setzero_si512() : _mm512_maskz_loadu_epi8(First(n), p)};
    }
    static void StorePartial(std::uint8_t* p, Avx512 x, std::size_t n) {
        if (n > 0) _mm512_mask_storeu_epi8(p, First(n), x.v);
    }
    static Avx512 Ones() { return {_mm512_set1_epi32(-1)}; }
    // The broadcast mask, which the compiler merges into the gates that use
    // it (ternary gates take it as a third input).
    static Avx512 XorMask(Avx512 x, const std::uint32_t* m) {
        return {_mm512_xor_epi32(x.v, _mm512_set1_epi32(static_cast<int>(*m)))};
    }
    static __m512i Indexes(const std::uint8_t* idx) { return _mm512_load_si512(idx); }

    // 64 bytes as 128 uppercase hex digits, the high digit of each byte first.
    static void StoreHex(char* p, Avx512 x) {
        const __m512i digits = _mm512_load_si512(kHexInterleave.digits);
        const __m512i low = _mm512_set1_epi8(0x0F);
        const __m512i hi = _mm512_shuffle_epi8(digits, _mm512_srli_epi16(x.v, 4) & low);
        const __m512i lo = _mm512_shuffle_epi8(digits, x.v & low);
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(hi, Indexes(kHexInterleave.first), lo));
        _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi8(hi, Indexes(kHexInterleave.second), lo));
    }
    // The first n of those digits (up to 128).
    static void StoreHexPartial(char* p, Avx512 x, std::size_t n) {
        if (n == 0) return;
        const __m512i digits = _mm512_load_si512(kHexInterleave.digits);
        const __m512i low = _mm512_set1_epi8(0x0F);
        const __m512i hi = _mm512_shuffle_epi8(digits, _mm512_srli_epi16(x.v, 4) & low);
        const __m512i lo = _mm512_shuffle_epi8(digits, x.v & low);
        _mm512_mask_storeu_epi8(p, First(n), _mm512_permutex2var_epi8(hi, Indexes(kHexInterleave.first), lo));
        if (n > 64) {
            _mm512_mask_storeu_epi8(p + 64, First(n - 64),
                                    _mm512_permutex2var_epi8(hi, Indexes(kHexInterleave.second), lo));
        }
    }

    // The vector operators rather than the intrinsics, whose masked forms
    // GCC 12 warns about; on 32-bit elements, so that a key mask's
    // broadcast can be an operand of the instruction that uses it.
    using Words = int __attribute__((vector_size(64)));
    static Avx512 Of(Words w) { return {reinterpret_cast<__m512i>(w)}; }
    Words words() const { return reinterpret_cast<Words>(v); }
    // The ternary circuits may leave some of the two-input gates unused.
    [[maybe_unused]] friend Avx512 operator&(Avx512 a, Avx512 b) { return Of(a.words() & b.words()); }
    [[maybe_unused]] friend Avx512 operator|(Avx512 a, Avx512 b) { return Of(a.words() | b.words()); }
    [[maybe_unused]] friend Avx512 operator^(Avx512 a, Avx512 b) { return Of(a.words() ^ b.words()); }
    [[maybe_unused]] friend Avx512 AndNot(Avx512 a, Avx512 b) { return Of(a.words() & ~b.words()); }
    // Bit (a << 2 | b << 1 | c) of IMM, for every bit: one vpternlogq.
    template <unsigned IMM>
    friend Avx512 Ternary(Avx512 a, Avx512 b, Avx512 c) {
        return {_mm512_ternarylogic_epi32(a.v, b.v, c.v, static_cast<int>(IMM))};
    }

    // The exchanges of one level of the byte transposition, on all pairs.
    template <unsigned kLevel, bool kReversed = false>
    static void ExchangeBytes(Avx512* r) {
        constexpr unsigned d = 4 >> kLevel;
        const __m512i low = Indexes(kReversed ? kByteTranspose.lowReversed : kByteTranspose.low[kLevel]);
        const __m512i high = Indexes(kReversed ? kByteTranspose.highReversed : kByteTranspose.high[kLevel]);
        for (unsigned k = 0; k < 8; ++k) {
            if (k & d) continue;
            const __m512i a = r[k].v, b = r[k + d].v;
            r[k].v = _mm512_permutex2var_epi8(a, low, b);
            r[k + d].v = _mm512_permutex2var_epi8(a, high, b);
        }
    }

    // The bit step in two parts: the bytes of the eight words transposed
    // (reversed within each lane), then in every lane the 8 x 8 bit matrix of
    // the eight bytes transposed by one affine product, the lane as the
    // matrix and the unit vectors 1 << i as the bytes it multiplies. Register
    // p then holds byte p of the group's words, bit by bit transposed: the
    // byte step takes it from slot 8p + group, and gives word 8c + k.
    template <bool kBits>
    static constexpr std::size_t Slot(unsigned group, unsigned k) { return kBits ? 8 * k + group : 8 * group + k; }
    template <bool kBits>
    static void Transpose8(Avx512* r) {
        ExchangeBytes<0>(r);
        ExchangeBytes<1>(r);
        if constexpr (kBits) {
            ExchangeBytes<2, true>(r);
            const __m512i units = _mm512_set1_epi64(0x8040201008040201ll);
            for (unsigned k = 0; k < 8; ++k) r[k].v = _mm512_gf2p8affine_epi64_epi8(units, r[k].v, 0);
        } else {
            ExchangeBytes<2>(r);
        }
    }
};

}  // namespace

void PassesAvx512(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Avx512>(keys, in, out, n);
}

void PassesToHexAvx512(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Avx512, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
}

void PartialPassAvx512(const KeyBits& keys, const std::uint8_t* in, std::size_t bytes, std::uint8_t* out) noexcept {
    PartialPass<Avx512>(keys, in, bytes, out);
}

void PartialPassToHexAvx512(const KeyBits& keys, const std::uint8_t* in, std::size_t bytes, char* hex) noexcept {
    PartialPass<Avx512, true>(keys, in, bytes, reinterpret_cast<std::uint8_t*>(hex));
}

void WipePassFramesAvx512() noexcept { common::WipeStackBelow<kPassFrameAvx512>(); }

}  // namespace zorvane::Des::bitslice
#endif

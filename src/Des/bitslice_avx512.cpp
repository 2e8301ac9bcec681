// The bitsliced DES on AVX-512: 512 blocks per pass, with three-input gates
// (vpternlogq) where the circuits have them, and the transposition into and
// out of the bitsliced state in byte interleaves and shuffles and bit-matrix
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

// The byte orders of the bit step (Avx512::BitStepIn, BitStepOut), the
// same in every 128-bit lane, for vpshufb: byte q of the result is byte
// idx[q] of the source.
struct BitStepOrders {
    alignas(64) std::uint8_t in[64];   // byte t of 8-byte group j to place 2t + j
    alignas(64) std::uint8_t out[64];  // place q from place Reverse4(q)
};
constexpr BitStepOrders MakeBitStepOrders() {
    BitStepOrders o{};
    for (unsigned q = 0; q < 64; ++q) {
        const unsigned p = q % 16;
        o.in[q] = static_cast<std::uint8_t>(8 * (p & 1) + (p >> 1));
        o.out[q] = static_cast<std::uint8_t>(Reverse4(p));
    }
    return o;
}
constexpr BitStepOrders kBitStepOrders = MakeBitStepOrders();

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

    // The interleaves of the transposition (Des/bitslice_impl.hpp).
    template <unsigned kBits, bool kHigh>
    static Avx512 Unpack(Avx512 a, Avx512 b) {
        if constexpr (kBits == 8) return {kHigh ? _mm512_unpackhi_epi8(a.v, b.v) : _mm512_unpacklo_epi8(a.v, b.v)};
        if constexpr (kBits == 16) return {kHigh ? _mm512_unpackhi_epi16(a.v, b.v) : _mm512_unpacklo_epi16(a.v, b.v)};
        // GCC 12 warns about the 32- and 64-bit intrinsics' masked forms:
        // the same instructions as shuffles of vector types.
        if constexpr (kBits == 32) {
            using W = int __attribute__((vector_size(64)));
            const W x = reinterpret_cast<W>(a.v), y = reinterpret_cast<W>(b.v);
            if constexpr (kHigh) {
                return {reinterpret_cast<__m512i>(__builtin_shufflevector(x, y, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11,
                                                                          27, 14, 30, 15, 31))};
            } else {
                return {reinterpret_cast<__m512i>(__builtin_shufflevector(x, y, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9,
                                                                          25, 12, 28, 13, 29))};
            }
        }
        if constexpr (kBits == 64) {
            using Q = long long __attribute__((vector_size(64)));
            const Q x = reinterpret_cast<Q>(a.v), y = reinterpret_cast<Q>(b.v);
            if constexpr (kHigh) {
                return {reinterpret_cast<__m512i>(__builtin_shufflevector(x, y, 1, 9, 3, 11, 5, 13, 7, 15))};
            } else {
                return {reinterpret_cast<__m512i>(__builtin_shufflevector(x, y, 0, 8, 2, 10, 4, 12, 6, 14))};
            }
        }
    }
    // Three interleaves, of bytes, 2 and 4 bytes, between registers k and
    // k + 4, k + 2, k + 1: each takes the top bit of a byte's place in its
    // lane into the register's number (bit 2, 1, 0) and puts the register's
    // bit into the place.
    static void Interleave3(Avx512* r) {
        Interleave<Avx512, 8>(r[0], r[4]), Interleave<Avx512, 8>(r[1], r[5]);
        Interleave<Avx512, 8>(r[2], r[6]), Interleave<Avx512, 8>(r[3], r[7]);
        Interleave<Avx512, 16>(r[0], r[2]), Interleave<Avx512, 16>(r[1], r[3]);
        Interleave<Avx512, 16>(r[4], r[6]), Interleave<Avx512, 16>(r[5], r[7]);
        Interleave<Avx512, 32>(r[0], r[1]), Interleave<Avx512, 32>(r[2], r[3]);
        Interleave<Avx512, 32>(r[4], r[5]), Interleave<Avx512, 32>(r[6], r[7]);
    }
    // The bit step on the eight registers m of one byte of the blocks: in
    // every 8-byte group, the 8 x 8 bit matrix of its bytes transposed by one
    // affine product (vgf2p8affineqb: bit i of byte t of the result is the
    // parity of byte 7 - i of the matrix and byte t of the vector; with the
    // group as the matrix and the unit vectors 1 << t, bit t of byte 7 - i),
    // then byte t of every group gathered into register t: a shuffle puts it
    // at place 2t + j of its lane (j the group's half of the lane), and the
    // interleaves take t into the register's number. The bytes then lie at
    // place 8j + 4 m0 + 2 m1 + m2 (m's bits). The way out shuffles those
    // places to 8 m2 + 4 m1 + 2 m0 + j, interleaves the registers named so
    // that byte k of each group holds bit 7 - k, and takes the product with
    // the unit vectors 1 << (7 - m), which undoes the first.
    static void BitStepIn(Avx512* r) {
        const __m512i units = _mm512_set1_epi64(0x8040201008040201ll);
        const __m512i order = Indexes(kBitStepOrders.in);
        for (unsigned k = 0; k < 8; ++k) {
            r[k].v = _mm512_shuffle_epi8(_mm512_gf2p8affine_epi64_epi8(units, r[k].v, 0), order);
        }
        Interleave3(r);
    }
    static void BitStepOut(Avx512* r) {
        const __m512i units = _mm512_set1_epi64(0x0102040810204080ll);
        const __m512i order = Indexes(kBitStepOrders.out);
        Avx512 s[8];
        // Bit t to register Reverse3(7 - t).
        constexpr unsigned kSlot[8] = {7, 3, 5, 1, 6, 2, 4, 0};
        for (unsigned t = 0; t < 8; ++t) s[kSlot[t]].v = _mm512_shuffle_epi8(r[t].v, order);
        Interleave3(s);
        for (unsigned k = 0; k < 8; ++k) r[k].v = _mm512_gf2p8affine_epi64_epi8(units, s[k].v, 0);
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

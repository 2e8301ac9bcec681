// The rounds of Des/few.hpp with AVX2: eight blocks in the 32-bit lanes of
// two registers (L and R, in H form: Des/table_des_tables.hpp), one or two
// such groups side by side. For each S-box of a round:
// - its index, the six bits of R ^ K (or of rotl(R, 4) ^ K') in bits 7..2 of
//   one byte, read as the high three bits, which pick one of eight words of
//   a register holding the S-box's 64 outputs (vpermd), and the low three,
//   which shift the four-bit output to the bottom of that word (vpsrlvd);
// - that output picking its word of P in H form from two registers of
//   eight words (vpermd, and a blend by its high bit).
// So no address depends on a key or a block: the tables are registers,
// read by indexes that move data between lanes. Only this file is built
// with AVX2 enabled (src/CMakeLists.txt).
#if ZORVANE_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Des/few.hpp"
#include "Des/few_layout.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::few {
namespace {

namespace l = layout;
namespace d = table_des::detail;

struct Constants {
    // Per S-box, in the order of the wide bytes (Des/few_layout.hpp):
    // word w holds its outputs for the indexes 8w..8w+7, output i in bits
    // 4i + 3..4i.
    alignas(32) std::uint32_t box[8][8];
    // P of the S-box's output v in H form: low[v] for v < 8, high[v - 8].
    alignas(32) std::uint32_t low[8][8];
    alignas(32) std::uint32_t high[8][8];
    // vpshufb indexes that keep byte b of each word in its low byte and
    // zero the other three.
    alignas(32) std::uint8_t byte[4][32];
};

constexpr Constants MakeConstants() {
    Constants c{};
    for (unsigned q = 0; q < 8; ++q) {
        const unsigned box = l::BoxOfWideByte(q);
        for (unsigned x = 0; x < 64; ++x) c.box[q][x / 8] |= std::uint32_t{l::SBox(box, x)} << (4 * (x % 8));
        for (unsigned v = 0; v < 16; ++v) {
            const std::uint64_t s = std::uint64_t{v} << (28 - 4 * box);
            const std::uint32_t f = d::Rotr32(static_cast<std::uint32_t>(d::Select(s, 32, tables::P)), 1);
            (v < 8 ? c.low[q][v] : c.high[q][v - 8]) = f;
        }
    }
    for (unsigned b = 0; b < 4; ++b) {
        for (unsigned i = 0; i < 32; ++i) c.byte[b][i] = static_cast<std::uint8_t>(i % 4 == 0 ? i / 4 % 4 * 4 + b : 0x80);
    }
    return c;
}
constexpr Constants kConstants = MakeConstants();

// An S-box's part of f in H form, from the standard's S and P: bit `bit` of
// its output goes where P sends it.
constexpr std::uint32_t PartOfF(unsigned box, unsigned group) {
    std::uint32_t part = 0;
    for (unsigned bit = 0; bit < 4; ++bit) {
        if ((table_des::SboxOf(box, group) >> bit) & 1) {
            part |= std::uint32_t{1} << table_des::kSboxBits[4 * box + bit].place;
        }
    }
    return part;
}

// P of each S-box's outputs in H form is that of f, one S-box's part.
constexpr bool PartsAreThoseOfF() {
    for (unsigned q = 0; q < 8; ++q) {
        for (unsigned x = 0; x < 64; ++x) {
            const unsigned v = (kConstants.box[q][x / 8] >> (4 * (x % 8))) & 15;
            const std::uint32_t part = v < 8 ? kConstants.low[q][v] : kConstants.high[q][v - 8];
            if (part != PartOfF(l::BoxOfWideByte(q), x)) return false;
        }
    }
    return true;
}
static_assert(PartsAreThoseOfF());

inline __m256i Load(const std::uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Load(const std::uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i Rotl(__m256i x, int n) { return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n)); }

// The exchange of Des/table_des_tables.hpp, on eight blocks' halves.
inline void Exchange(__m256i& a, __m256i& b, int shift, std::uint32_t mask) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(a, shift), b),
                                       _mm256_set1_epi32(static_cast<int>(mask)));
    b = _mm256_xor_si256(b, t);
    a = _mm256_xor_si256(a, _mm256_slli_epi32(t, shift));
}

// Each word's bytes in the other order: big-endian halves.
inline __m256i ByteSwap(__m256i v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
}

// The first n (0 to 8) words.
inline __m256i Words(unsigned n) {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), index);
}

// S-box q's part of f in H form, from x = R ^ K (q < 4) or rotl(R, 4) ^ K'
// (q >= 4) and low = x & 0x1C1C1C1C, for the S-box of byte q % 4.
template <unsigned q>
[[gnu::always_inline]] inline __m256i Part(const Constants* c, __m256i x, __m256i low) {
    constexpr int b = q % 4;
    // The word of the eight outputs, by the index's high three bits (vpermd
    // reads the low three bits of each lane); and the shift to this output,
    // four times the low three, alone in its lane.
    const __m256i word = _mm256_permutevar8x32_epi32(Load(c->box[q]), _mm256_srli_epi32(x, 8 * b + 5));
    const __m256i v = _mm256_srlv_epi32(word, _mm256_shuffle_epi8(low, Load(c->byte[b])));
    // v's bits 3..0 are the output (vpermd again reads its low three).
    const __m256i a = _mm256_permutevar8x32_epi32(Load(c->low[q]), v);
    const __m256i h = _mm256_permutevar8x32_epi32(Load(c->high[q]), v);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(h),
                                                _mm256_castsi256_ps(_mm256_slli_epi32(v, 28))));
}

[[gnu::always_inline]] inline __m256i Feistel(const Constants* c, __m256i r, __m256i k0, __m256i k1) {
    const __m256i x0 = _mm256_xor_si256(r, k0), x1 = _mm256_xor_si256(Rotl(r, 4), k1);
    const __m256i mask = _mm256_set1_epi32(0x1C1C1C1C);
    const __m256i low0 = _mm256_and_si256(x0, mask), low1 = _mm256_and_si256(x1, mask);
    const __m256i f0 = _mm256_xor_si256(Part<0>(c, x0, low0), Part<4>(c, x1, low1));
    const __m256i f1 = _mm256_xor_si256(Part<1>(c, x0, low0), Part<5>(c, x1, low1));
    const __m256i f2 = _mm256_xor_si256(Part<2>(c, x0, low0), Part<6>(c, x1, low1));
    const __m256i f3 = _mm256_xor_si256(Part<3>(c, x0, low0), Part<7>(c, x1, low1));
    return _mm256_xor_si256(_mm256_xor_si256(f0, f1), _mm256_xor_si256(f2, f3));
}

// N groups of eight blocks, the last holding `last` (1 to 8).
template <unsigned N>
[[gnu::noinline]] void Group(const std::uint32_t* k, bool decrypt, unsigned last, const std::uint8_t* in,
                             std::uint8_t* out) {
    __m256i l[N], r[N];
    for (unsigned g = 0; g < N; ++g) {
        const unsigned blocks = g + 1 < N ? 8 : last;
        const auto* p = reinterpret_cast<const int*>(in + 64 * g);
        // The blocks' words in order, big-endian: L and R of blocks 0..3,
        // then of 4..7; the masked words are neither read nor written.
        const __m256i a = ByteSwap(_mm256_maskload_epi32(p, Words(2 * blocks)));
        const __m256i b = ByteSwap(_mm256_maskload_epi32(p + 8, Words(blocks > 4 ? 2 * blocks - 8 : 0)));
        // L and R of blocks 0, 1, 4, 5, 2, 3, 6, 7.
        __m256i lh = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
        __m256i rh = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xDD));
        Exchange(lh, rh, 4, 0x0F0F0F0F);
        Exchange(lh, rh, 16, 0x0000FFFF);
        Exchange(rh, lh, 2, 0x33333333);
        Exchange(rh, lh, 8, 0x00FF00FF);
        Exchange(lh, rh, 1, 0x55555555);
        l[g] = Rotl(lh, 31);
        r[g] = Rotl(rh, 31);
    }
#pragma GCC unroll 16
    for (int round = 0; round < 16; ++round) {
        // The constants' address, hidden from the compiler each round, so
        // that it reads the tables from memory where they are used instead
        // of holding them in registers, which leaves too few for the rest.
        const Constants* c = &kConstants;
        __asm__("" : "+r"(c));
        const std::uint32_t* key = k + 2 * (decrypt ? 15 - round : round);
        const __m256i k0 = _mm256_set1_epi32(static_cast<int>(key[0]));
        const __m256i k1 = _mm256_set1_epi32(static_cast<int>(key[1]));
        for (unsigned g = 0; g < N; ++g) {
            const __m256i f = Feistel(c, r[g], k0, k1);
            const __m256i next = _mm256_xor_si256(l[g], f);
            l[g] = r[g];
            r[g] = next;
        }
    }
    for (unsigned g = 0; g < N; ++g) {
        // The output of the last round is R16 L16: IP-1 of R16 (high) L16.
        __m256i lh = Rotl(r[g], 1), rh = Rotl(l[g], 1);
        Exchange(lh, rh, 1, 0x55555555);
        Exchange(rh, lh, 8, 0x00FF00FF);
        Exchange(rh, lh, 2, 0x33333333);
        Exchange(lh, rh, 16, 0x0000FFFF);
        Exchange(lh, rh, 4, 0x0F0F0F0F);
        const __m256i a = ByteSwap(_mm256_unpacklo_epi32(lh, rh)), b = ByteSwap(_mm256_unpackhi_epi32(lh, rh));
        const unsigned blocks = g + 1 < N ? 8 : last;
        auto* p = reinterpret_cast<int*>(out + 64 * g);
        _mm256_maskstore_epi32(p, Words(2 * blocks), a);
        _mm256_maskstore_epi32(p + 8, Words(blocks > 4 ? 2 * blocks - 8 : 0), b);
    }
}

// More than the frames of the groups (about 1 KiB for two, with GCC 12 at
// -O3) and the red zone below them: with sixteen registers the compiler
// keeps some of the blocks' values there.
constexpr std::size_t kGroupFrame = 2048;

}  // namespace

void FewRoundsAvx2(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                   std::uint8_t* out) noexcept {
    if (width == 0 || width > kFewWidth) return;
    // Sixteen blocks at a time: two groups side by side hide each other's
    // latency, and more would not fit the registers.
    for (unsigned at = 0; at < width; at += 16) {
        const unsigned n = width - at < 16 ? width - at : 16;
        if (n > 8) {
            Group<2>(schedule.k, decrypt, n - 8, in + 8 * at, out + 8 * at);
        } else {
            Group<1>(schedule.k, decrypt, n, in + 8 * at, out + 8 * at);
        }
    }
    common::WipeStackBelow<kGroupFrame>();
}

}  // namespace zorvane::Des::few
#endif

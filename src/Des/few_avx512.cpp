// The rounds of Des/few.hpp with AVX-512 (F, BW, VBMI): eight blocks in the
// 64-bit lanes of a register, up to four registers side by side, both halves
// in E form (Des/few_layout.hpp). A round is:
// - X = R ^ K, whose bytes are the eight S-box indexes of each block;
// - the eight S-boxes as four two-table byte permutations (vpermi2b), each
//   table one S-box's 64 outputs held in a register, bit 6 of an index
//   choosing the table (set by the round key's copy here), each permutation
//   kept only in the two bytes of its S-boxes;
// - P and E together: byte k of f in E form takes its six bits from six
//   S-boxes, each at a fixed distance, so six byte-wise funnel extracts
//   (vpmultishiftqb) and a tree of bit selects (vpternlogq) give all of it.
// The permutations and extracts take their tables and distances from
// registers and constants alone: no address depends on a key or a block.
// Only this file is built with AVX-512 enabled (src/CMakeLists.txt).
#if ZORVANE_X86
#include <immintrin.h>

#include <cstdint>

#include "Des/few.hpp"
#include "Des/few_layout.hpp"

namespace zorvane::Des::few {
namespace {

namespace l = layout;

// Every element: the zero-masked forms of the intrinsics, whose unmasked
// forms GCC 12 warns about (an undefined first operand).
constexpr __mmask8 kAll8 = 0xFF;
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask64 kAll64 = ~__mmask64{0};

// vpternlogq's immediate for f(a, b, c), from its value on the three
// operands' truth-table bytes.
template <class F>
constexpr int Ternary(F f) {
    return f(0xF0, 0xCC, 0xAA) & 0xFF;
}
constexpr int kSelect = Ternary([](int a, int b, int c) { return (a & b) | (~a & c); });  // a ? b : c
constexpr int kXorAnd = Ternary([](int a, int b, int c) { return a ^ (b & c); });
constexpr int kAndXor = Ternary([](int a, int b, int c) { return (a ^ b) & c; });
constexpr int kXor3 = Ternary([](int a, int b, int c) { return a ^ b ^ c; });

// The register constants of the rounds.
struct Constants {
    // The S-box tables in the order of the wide bytes: byte q's S-box's
    // outputs (bits 3..0) for each index.
    alignas(64) std::uint8_t box[8][64];
    // For the extract from byte q's lookups: the bit offset each byte of f's
    // E form takes its bits from (the same in every lane), and which of its
    // bits it gives.
    std::uint64_t offsets[8];
    std::uint64_t gives[8];
};

constexpr Constants MakeConstants() {
    Constants c{};
    for (unsigned q = 0; q < 8; ++q) {
        for (unsigned b = 0; b < 64; ++b) c.box[q][b] = l::SBox(l::BoxOfWideByte(q), b);
    }
    // Bit i of byte k of f in E form is f's bit n = EBitOf(k, i), which is
    // output j of the S-box of some byte q, found in bit 3 - j of byte q of
    // the lookups: 8q + 3 - j - i bits above its own place. The six bits of
    // a byte come from six S-boxes, so each extract gives a byte one bit
    // (or none).
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned i = 0; i < 6; ++i) {
            const l::OutputBit from = l::SourceOfFBit(l::EBitOf(k, i));
            const unsigned q = l::WideByteOfBox(from.box);
            const unsigned d = (8 * q + 3 - from.j + 64 - i) % 64;
            c.offsets[q] |= std::uint64_t{d} << (8 * k);
            c.gives[q] |= std::uint64_t{1} << (8 * k + i);
        }
    }
    return c;
}
constexpr Constants kConstants = MakeConstants();

constexpr bool EveryIndexBitGivenOnce() {
    std::uint64_t all = 0;
    for (unsigned q = 0; q < 8; ++q) {
        const std::uint64_t g = kConstants.gives[q];
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint64_t byte = (g >> (8 * k)) & 0xFF;
            if ((byte & (byte - 1)) != 0) return false;  // one bit of a byte from one S-box
        }
        if ((all & g) != 0) return false;
        all |= g;
    }
    return all == l::kIndexBits;
}
static_assert(EveryIndexBitGivenOnce());

// Bit 6 of the indexes of the odd bytes: the second table of each pair.
constexpr std::uint64_t kSecondTable = 0x4000400040004000ull;

// The bytes of pair p (bytes 2p and 2p + 1 of every lane).
constexpr __mmask64 PairBytes(unsigned p) { return static_cast<__mmask64>(0x0303030303030303ull << (2 * p)); }

inline __m512i Broadcast(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }

inline __m512i Swap(__m512i v, l::DeltaSwap s) {
    const __m512i t = _mm512_ternarylogic_epi64(_mm512_maskz_srli_epi64(kAll8, v, s.d), v, Broadcast(s.m), kAndXor);
    return _mm512_ternarylogic_epi64(v, t, _mm512_maskz_slli_epi64(kAll8, t, s.d), kXor3);
}

// Each lane's 8 bytes in the other order: the big-endian value of a block.
inline __m512i ByteSwap(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
    return _mm512_shuffle_epi8(v, order);
}

// The E form of the half in the low (kHigh: high) 32 bits of each lane.
template <bool kHigh>
inline __m512i EForm(__m512i h) {
    const __m512i both = _mm512_maskz_shuffle_epi32(kAll16, h, kHigh ? _MM_PERM_DDBB : _MM_PERM_CCAA);
    const __m512i wide = _mm512_maskz_rolv_epi32(kAll16, both, Broadcast(std::uint64_t{4} << 32));
    return _mm512_and_si512(_mm512_maskz_srli_epi64(kAll8, wide, 2), Broadcast(l::kIndexBits));
}

// The H form of a half from its E form, in the low 32 bits of each lane.
inline __m512i HForm(__m512i e) {
    const __m512i w = _mm512_maskz_slli_epi64(kAll8, e, 2);
    const __m512i rotated = _mm512_maskz_srli_epi64(kAll8, _mm512_maskz_ror_epi32(kAll16, w, 4), 32);
    return _mm512_ternarylogic_epi64(Broadcast(0xFCFCFCFCu), w, rotated, kSelect);
}

struct Tables {
    __m512i box[8];
    __m512i offsets[8];
    Tables() {
        for (unsigned q = 0; q < 8; ++q) box[q] = _mm512_load_si512(kConstants.box[q]);
        for (unsigned q = 0; q < 8; ++q) offsets[q] = Broadcast(kConstants.offsets[q]);
    }
};

// f in E form of the blocks whose indexes are x, before the mask of the
// index bits: right in bits 5..0 of every byte, the other two unspecified.
// Each extract reads the lookups of its pair straight, and a tree of
// selects three deep joins the eight.
[[gnu::always_inline]] inline __m512i Feistel(const Tables& t, __m512i x) {
    __m512i s[4];
    for (unsigned p = 0; p < 4; ++p) s[p] = _mm512_maskz_permutex2var_epi8(PairBytes(p), t.box[2 * p], x, t.box[2 * p + 1]);
    __m512i m[8];
    for (unsigned q = 0; q < 8; ++q) m[q] = _mm512_maskz_multishift_epi64_epi8(kAll64, t.offsets[q], s[q / 2]);
    const auto& g = kConstants.gives;
    __m512i pairs[4];
    for (unsigned p = 0; p < 4; ++p) pairs[p] = _mm512_ternarylogic_epi64(Broadcast(g[2 * p]), m[2 * p], m[2 * p + 1], kSelect);
    const __m512i low = _mm512_ternarylogic_epi64(Broadcast(g[0] | g[1]), pairs[0], pairs[1], kSelect);
    const __m512i high = _mm512_ternarylogic_epi64(Broadcast(g[4] | g[5]), pairs[2], pairs[3], kSelect);
    return _mm512_ternarylogic_epi64(Broadcast(g[0] | g[1] | g[2] | g[3]), low, high, kSelect);
}

// The round key of round r in E form, with the table bits: lane r % 8 of
// keys[r / 8].
inline __m512i RoundKey(const __m512i (&keys)[2], unsigned r) {
    return _mm512_maskz_permutexvar_epi64(kAll8, _mm512_set1_epi64(r % 8), keys[r / 8]);
}

constexpr __mmask8 Lanes(unsigned n) { return static_cast<__mmask8>((1u << n) - 1); }

// N registers of blocks, the last holding `last` (1 to 8) blocks.
template <unsigned N>
[[gnu::noinline]] void Group(__m512i (&keys)[2], unsigned last, const std::uint8_t* in, std::uint8_t* out) {
    const Tables t;
    __m512i lh[N], x[N];
    const __m512i k0 = RoundKey(keys, 0);
#pragma GCC unroll 4
    for (unsigned b = 0; b < N; ++b) {
        __m512i v = ByteSwap(_mm512_maskz_loadu_epi64(Lanes(b + 1 < N ? 8 : last), in + 64 * b));
        for (const l::DeltaSwap& s : l::kInitialSwaps) v = Swap(v, s);
        v = _mm512_maskz_ror_epi32(kAll16, v, 1);
        lh[b] = EForm<true>(v);
        x[b] = _mm512_xor_si512(EForm<false>(v), k0);
    }
    // x holds R ^ K of the coming round. Each round leaves L ^ K' ^ f in x,
    // which is the next round's, and R (x ^ K) in l. The last round's K'
    // is zero, so that x ends as R16.
    __m512i k = k0;
#pragma GCC unroll 16
    for (unsigned r = 0; r < 16; ++r) {
        // Each round's key taken from the two key registers only once the
        // round's indexes are there: else the compiler makes all sixteen
        // first and keeps them on the stack.
        __asm__("" : "+v"(keys[0]), "+v"(keys[1]) : "v"(x[0]));
        const __m512i next = r < 15 ? RoundKey(keys, r + 1) : _mm512_setzero_si512();
#pragma GCC unroll 4
        for (unsigned b = 0; b < N; ++b) {
            const __m512i f = Feistel(t, x[b]);
            const __m512i lk = _mm512_xor_si512(lh[b], next);
            lh[b] = _mm512_xor_si512(x[b], k);
            x[b] = _mm512_ternarylogic_epi64(lk, f, Broadcast(l::kIndexBits), kXorAnd);
        }
        k = next;
    }
    // The output of the last round is R16 L16.
#pragma GCC unroll 4
    for (unsigned b = 0; b < N; ++b) {
        __m512i v = _mm512_or_si512(_mm512_maskz_slli_epi64(kAll8, HForm(x[b]), 32), HForm(lh[b]));
        v = _mm512_maskz_rol_epi32(kAll16, v, 1);
        for (unsigned i = l::kInitialSwaps.size(); i-- > 0;) v = Swap(v, l::kInitialSwaps[i]);
        _mm512_mask_storeu_epi64(out + 64 * b, Lanes(b + 1 < N ? 8 : last), ByteSwap(v));
    }
}

}  // namespace

void FewRoundsAvx512(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                     std::uint8_t* out) noexcept {
    if (width == 0 || width > kFewWidth) return;
    // The sixteen round keys in E form, two words of the schedule each,
    // round 0 in lane 0 of keys[0]; reversed for decryption.
    __m512i keys[2];
    for (unsigned h = 0; h < 2; ++h) {
        const __m512i words = _mm512_loadu_si512(schedule.k + 16 * h);
        keys[h] = _mm512_or_si512(_mm512_maskz_srli_epi64(kAll8, words, 2), Broadcast(kSecondTable));
    }
    if (decrypt) {
        const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
        const __m512i first = _mm512_maskz_permutexvar_epi64(kAll8, reverse, keys[1]);
        keys[1] = _mm512_maskz_permutexvar_epi64(kAll8, reverse, keys[0]);
        keys[0] = first;
    }
    const unsigned groups = (width + 7) / 8, last = width - 8 * (groups - 1);
    switch (groups) {
        case 1: return Group<1>(keys, last, in, out);
        case 2: return Group<2>(keys, last, in, out);
        case 3: return Group<3>(keys, last, in, out);
        default: return Group<4>(keys, last, in, out);
    }
}

}  // namespace zorvane::Des::few
#endif

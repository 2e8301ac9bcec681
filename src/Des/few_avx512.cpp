// The rounds of Des/few.hpp with AVX-512 (F, BW, VBMI): eight blocks in the
// 64-bit lanes of a register, up to four registers side by side, both halves
// in E form (Des/few_layout.hpp). A round is:
// - X = R ^ K, whose bytes are the eight S-box indexes of each block;
// - the eight S-boxes as four two-table byte permutations (vpermt2b), the
//   tables two S-boxes' 64 outputs, bit 6 of an index choosing between them
//   (set by this file's copy of the round key), each permutation kept only
//   in the bytes of its two S-boxes;
// - P and E together: byte k of f in E form takes its six bits from six
//   S-boxes, each at a fixed distance, so one byte-wise funnel extract
//   (vpmultishiftqb) for each S-box from its pair's lookups and a tree of
//   bit selects (vpternlogq) give all of it.
// The permutations and extracts take their tables and distances from
// registers and constants alone: no address depends on a key or a block.
// Only this file is built with AVX-512 enabled (src/CMakeLists.txt).
#if ZORVANE_X86
#include <immintrin.h>

#include <cstdint>

#include "Des/few.hpp"
#include "Des/few_layout.hpp"
#include "common/wipe.hpp"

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
constexpr int kSelect = Ternary([](int a, int b, int c) { return (a & b) | (~a & c); });      // a ? b : c
constexpr int kSelectLast = Ternary([](int a, int b, int c) { return (c & a) | (~c & b); });  // c ? a : b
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
    // The masks of the tree of selects that joins the extracts: pairs
    // (q, q + 1), then those of 0 to 1 and 4 to 5, then those of 0 to 3.
    std::uint64_t pairs[4], halves[2], low;
    std::uint64_t index;  // the index bits of an E form
};

constexpr Constants MakeConstants() {
    Constants c{};
    c.index = l::kIndexBits;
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
    for (unsigned p = 0; p < 4; ++p) c.pairs[p] = c.gives[2 * p];
    c.halves[0] = c.gives[0] | c.gives[1];
    c.halves[1] = c.gives[4] | c.gives[5];
    c.low = c.halves[0] | c.gives[2] | c.gives[3];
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

// IP and IP-1 are transpositions of the block seen as an 8 x 8 bit matrix:
// a byte shuffle within each lane (vpshufb) and one bit-matrix product
// (vgf2p8affineqb) each. The product gives bit i of byte b as the parity of
// byte b of the first operand ANDed with byte 7 - i of the lane of the
// second: with a single bit m_b in byte b of the first, bit i of byte b is
// bit m_b of byte 7 - i of the shuffled block.
struct Transposition {
    std::uint8_t shuffle[8];  // byte j of the lane from byte shuffle[j]
    std::uint8_t column[8];   // m_b
};

// IP: from the block as it lies in memory to the value L0 R0 (L0 high).
constexpr Transposition MakeInitial() {
    Transposition t{};
    for (unsigned j = 0; j < 8; ++j) t.shuffle[j] = static_cast<std::uint8_t>(7 - j);
    for (unsigned b = 0; b < 8; ++b) {
        // Bit 8b of the value is the standard's output bit 64 - 8b.
        const unsigned from = tables::IP[63 - 8 * b] - 1;
        t.column[b] = static_cast<std::uint8_t>(7 - from % 8);
    }
    return t;
}
// IP-1: from the value R16 L16 (R16 high) to the block as it lies in memory.
constexpr Transposition MakeFinal() {
    Transposition t{};
    for (unsigned p = 0; p < 8; ++p) t.shuffle[p] = static_cast<std::uint8_t>((64 - tables::IP_1[p]) / 8);
    for (unsigned b = 0; b < 8; ++b) t.column[b] = static_cast<std::uint8_t>(b);
    return t;
}
constexpr Transposition kInitial = MakeInitial(), kFinal = MakeFinal();

constexpr std::uint64_t Transpose(std::uint64_t v, const Transposition& t) {
    std::uint8_t a[8] = {};
    for (unsigned j = 0; j < 8; ++j) a[j] = static_cast<std::uint8_t>(v >> (8 * t.shuffle[j]));
    std::uint64_t out = 0;
    for (unsigned b = 0; b < 8; ++b) {
        for (unsigned i = 0; i < 8; ++i) out |= std::uint64_t{(a[7 - i] >> t.column[b]) & 1u} << (8 * b + i);
    }
    return out;
}

constexpr std::uint64_t LoadLittle(std::uint64_t big) {
    std::uint64_t v = 0;
    for (unsigned j = 0; j < 8; ++j) v |= ((big >> (56 - 8 * j)) & 0xFF) << (8 * j);
    return v;
}

// Against the exchanges of Des/few_layout.hpp, on every single-bit block.
constexpr bool TranspositionsAreThePermutations() {
    for (unsigned n = 0; n < 64; ++n) {
        const std::uint64_t block = std::uint64_t{1} << n;
        const std::uint64_t lr = Transpose(LoadLittle(block), kInitial);
        const auto l = static_cast<std::uint32_t>(lr >> 32), r = static_cast<std::uint32_t>(lr);
        if (((std::uint64_t{l::Rotr32(l, 1)} << 32) | l::Rotr32(r, 1)) != l::InitialSwaps(block)) return false;
        const std::uint64_t hr = l::Rotr32(static_cast<std::uint32_t>(block >> 32), 1);
        const std::uint64_t hl = l::Rotr32(static_cast<std::uint32_t>(block), 1);
        if (Transpose(block, kFinal) != LoadLittle(l::FinalSwaps((hr << 32) | hl))) return false;
    }
    return true;
}
static_assert(TranspositionsAreThePermutations());

inline __m512i Transpose(__m512i v, const Transposition& t) {
    std::uint64_t shuffle = 0, units = 0;
    for (unsigned j = 0; j < 8; ++j) {
        shuffle |= std::uint64_t{t.shuffle[j]} << (8 * j);
        units |= std::uint64_t{1u << t.column[j]} << (8 * j);
    }
    // vpshufb indexes within 128 bits: the odd lanes' bytes are 8 further.
    constexpr long long kOdd = 0x0808080808080808ll;
    const __m512i lanes = _mm512_set_epi64(kOdd, 0, kOdd, 0, kOdd, 0, kOdd, 0);
    const __m512i shuffled = _mm512_shuffle_epi8(v, _mm512_add_epi8(Broadcast(shuffle), lanes));
    return _mm512_gf2p8affine_epi64_epi8(Broadcast(units), shuffled, 0);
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

// c ? a : b, with the mask last, where the instruction can read it from
// memory, and the first operand the one it overwrites.
inline __m512i Select(__m512i a, __m512i b, std::uint64_t c) {
    return _mm512_ternarylogic_epi64(a, b, Broadcast(c), kSelectLast);
}

// f in E form of the blocks whose indexes are x[0..N), before the mask of
// the index bits: right in bits 5..0 of every byte, the other two
// unspecified. Two S-boxes a permutation, the extract of each S-box from
// its pair's lookups, and a tree of selects three deep to join the eight.
// The first table of a permutation is overwritten by it, and is read anew
// from memory, as are the second and the masks. `c` is the constants'
// address, renewed each round (see Group).
template <unsigned N>
[[gnu::always_inline]] inline void Feistel(const Constants* c, const __m512i (&x)[N], __m512i (&f)[N]) {
    __m512i m[N][8];
    for (unsigned p = 0; p < 4; ++p) {
        for (unsigned b = 0; b < N; ++b) {
            const __m512i s = _mm512_maskz_permutex2var_epi8(PairBytes(p), _mm512_load_si512(c->box[2 * p]), x[b],
                                                             _mm512_load_si512(c->box[2 * p + 1]));
            m[b][2 * p] = _mm512_maskz_multishift_epi64_epi8(kAll64, Broadcast(c->offsets[2 * p]), s);
            m[b][2 * p + 1] = _mm512_maskz_multishift_epi64_epi8(kAll64, Broadcast(c->offsets[2 * p + 1]), s);
        }
    }
    for (unsigned b = 0; b < N; ++b) {
        __m512i pairs[4];
        for (unsigned p = 0; p < 4; ++p) pairs[p] = Select(m[b][2 * p], m[b][2 * p + 1], c->pairs[p]);
        const __m512i low = Select(pairs[0], pairs[1], c->halves[0]);
        const __m512i high = Select(pairs[2], pairs[3], c->halves[1]);
        f[b] = Select(low, high, c->low);
    }
}

// More than the frame of Group<4> and the red zone below it.
constexpr std::size_t kFourFrame = 1024;

constexpr __mmask8 Lanes(unsigned n) { return static_cast<__mmask8>((1u << n) - 1); }

// N registers of blocks, the last holding `last` (1 to 8) blocks, under
// the round keys `keys` in E form, in the order of use, and a zero word.
template <unsigned N>
[[gnu::noinline]] void Group(const std::uint64_t* keys, unsigned last, const std::uint8_t* in, std::uint8_t* out) {
    __m512i lh[N], x[N];
#pragma GCC unroll 4
    for (unsigned b = 0; b < N; ++b) {
        const __m512i v = _mm512_maskz_ror_epi32(
            kAll16, Transpose(_mm512_maskz_loadu_epi64(Lanes(b + 1 < N ? 8 : last), in + 64 * b), kInitial), 1);
        lh[b] = EForm<true>(v);
        x[b] = _mm512_xor_si512(EForm<false>(v), Broadcast(keys[0]));
    }
    // x holds R ^ K of the coming round. Each round leaves L ^ K' ^ f in x,
    // which is the next round's, and R (x ^ K) in l. The last round's K'
    // is zero, so that x ends as R16.
#pragma GCC unroll 16
    for (unsigned r = 0; r < 16; ++r) {
        // The constants' address, hidden from the compiler each round, so
        // that it reads them from memory where they are used instead of
        // holding all of them in registers, which leaves too few for the
        // blocks; the round keys likewise.
        const Constants* c = &kConstants;
        const std::uint64_t* k = keys;
        __asm__("" : "+r"(c), "+r"(k));
        const __m512i key = Broadcast(k[r]), next = Broadcast(k[r + 1]);
        __m512i f[N];
        Feistel<N>(c, x, f);
#pragma GCC unroll 4
        for (unsigned b = 0; b < N; ++b) {
            const __m512i lk = _mm512_xor_si512(lh[b], next);
            lh[b] = _mm512_xor_si512(x[b], key);
            x[b] = _mm512_ternarylogic_epi64(lk, f[b], Broadcast(c->index), kXorAnd);  // lk ^ (f & index bits)
        }
    }
    // The output of the last round is R16 L16.
#pragma GCC unroll 4
    for (unsigned b = 0; b < N; ++b) {
        __m512i v = _mm512_or_si512(_mm512_maskz_slli_epi64(kAll8, HForm(x[b]), 32), HForm(lh[b]));
        v = Transpose(_mm512_maskz_rol_epi32(kAll16, v, 1), kFinal);
        _mm512_mask_storeu_epi64(out + 64 * b, Lanes(b + 1 < N ? 8 : last), v);
    }
}

}  // namespace

void FewRoundsAvx512(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                     std::uint8_t* out) noexcept {
    if (width == 0 || width > kFewWidth) return;
    // The round keys in E form, in the order of use, with the table bits,
    // and a zero word for the last round's "next"; wiped when done.
    alignas(64) std::uint64_t keys[24];
    __m512i words[2];
    for (unsigned h = 0; h < 2; ++h) {
        words[h] = _mm512_or_si512(_mm512_maskz_srli_epi64(kAll8, _mm512_loadu_si512(schedule.k + 16 * h), 2),
                                   Broadcast(kSecondTable));
    }
    if (decrypt) {
        const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
        const __m512i first = _mm512_maskz_permutexvar_epi64(kAll8, reverse, words[1]);
        words[1] = _mm512_maskz_permutexvar_epi64(kAll8, reverse, words[0]);
        words[0] = first;
    }
    _mm512_store_si512(keys, words[0]);
    _mm512_store_si512(keys + 8, words[1]);
    _mm512_store_si512(keys + 16, _mm512_setzero_si512());
    const unsigned groups = (width + 7) / 8, last = width - 8 * (groups - 1);
    switch (groups) {
        case 1: Group<1>(keys, last, in, out); break;
        case 2: Group<2>(keys, last, in, out); break;
        case 3: Group<3>(keys, last, in, out); break;
        default:
            Group<4>(keys, last, in, out);
            // Four registers of blocks leave the compiler too few for all
            // the values, and it may keep some of the blocks' in its frame
            // (a few hundred bytes); one to three keep every value in
            // registers (seen in the object code of GCC 12).
            common::WipeStackBelow<kFourFrame>();
            break;
    }
    common::SecureWipeObject(keys);
}

}  // namespace zorvane::Des::few
#endif

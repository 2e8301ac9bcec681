// The rounds of Des/few.hpp with AVX-512 (F, BW, VBMI): eight blocks in the
// 64-bit lanes of a register, up to four registers side by side. Each half
// is held expanded: byte k holds in bits 5..0 the six bits of R that E
// gives S-box k + 1, in an order of its own (Layout below), and its bits 7
// and 6 are zero. E is linear, so R ^ f stays in that form from round to
// round. A round is:
// - X = R ^ K, whose bytes are the eight S-box indexes of each block;
// - the eight S-boxes as four two-table byte permutations (vpermt2b) of the
//   pairs of S-boxes 1 2, 3 4, 5 6, 7 8, the tables held in memory, bit 6 of
//   an index choosing the second table (set by this file's copy of the
//   round key), each permutation kept only in the bytes of its pair;
// - P and E together: byte k of f takes six bits from six S-boxes, two or
//   one or none from each pair, and the order of the bits in each byte and
//   the places of each S-box's outputs in its table entries are chosen so
//   that the bits a byte takes from one pair always lie at the same
//   distances in the pair's lookups as in the byte: one byte-wise funnel
//   extract (vpmultishiftqb) a pair and a tree of bit selects (vpternlogq)
//   two deep give all of f.
// IP with the expansion, and the collection of R16 L16 with IP-1, are
// such extracts too, from the blocks as loaded and to them as stored.
// The permutations and extracts take their tables and distances from
// registers and constants alone: no address depends on a key or a block.
// Only this file is built with AVX-512 enabled (src/CMakeLists.txt).
#if ZORVANE_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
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
constexpr __mmask64 kAll64 = ~__mmask64{0};

// vpternlogq's immediate for f(a, b, c), from its value on the three
// operands' truth-table bytes.
template <class F>
constexpr int Ternary(F f) {
    return f(0xF0, 0xCC, 0xAA) & 0xFF;
}
constexpr int kSelectLast = Ternary([](int a, int b, int c) { return (c & a) | (~c & b); });  // c ? a : b
constexpr int kXorAnd = Ternary([](int a, int b, int c) { return a ^ (b & c); });
constexpr int kAndXor = Ternary([](int a, int b, int c) { return (a & b) ^ c; });

// E position p (0 the first) of S-box k's index is output j of S-box `box`.
constexpr l::OutputBit FeederOf(unsigned k, unsigned p) { return l::SourceOfFBit(tables::E[6 * k + p]); }

// The order of the index bits in each byte, and the places of each S-box's
// outputs in its table entries.
struct Layout {
    std::uint8_t bit[8][6];  // bit[k][p]: where byte k holds E position p
    std::int8_t out[8][8];   // out[s][t]: the output of S-box s + 1 in bit t of its entries, or -1
    bool found;
};

// The S-boxes of pair p: 2p (the low byte) and 2p + 1.
// Byte k takes from pair p the outputs ja of S-box 2p at E position pa and
// jb of S-box 2p + 1 at pb. In the pair's lookups they lie 8 + tb - ta apart
// (ta, tb their bits in the entries); in byte k, bit[k][pb] - bit[k][pa]:
// the two must agree, and an extract's window is 8 bits. Places the two in
// the entries for a distance d, preferring places already holding them.
constexpr bool Place(Layout& layout, unsigned p, unsigned ja, unsigned jb, int d) {
    int best = -1, bestScore = -1;
    for (int tb = 0; tb < 8; ++tb) {
        const int ta = tb + 8 - d;
        if (ta < 0 || ta > 7) continue;
        const int ca = layout.out[2 * p][ta], cb = layout.out[2 * p + 1][tb];
        if ((ca != -1 && ca != static_cast<int>(ja)) || (cb != -1 && cb != static_cast<int>(jb))) continue;
        const int score = (ca != -1) + (cb != -1);
        if (score > bestScore) best = tb, bestScore = score;
    }
    if (best < 0) return false;
    layout.out[2 * p][best + 8 - d] = static_cast<std::int8_t>(ja);
    layout.out[2 * p + 1][best] = static_cast<std::int8_t>(jb);
    return true;
}

// The two feeders byte k takes from pair p, if it takes both.
struct Both {
    bool both;
    unsigned pa, ja, pb, jb;
};
constexpr Both BothOf(unsigned k, unsigned p) {
    Both r{};
    bool a = false, b = false;
    for (unsigned e = 0; e < 6; ++e) {
        const l::OutputBit f = FeederOf(k, e);
        if (f.box == 2 * p) a = true, r.pa = e, r.ja = f.j;
        if (f.box == 2 * p + 1) b = true, r.pb = e, r.jb = f.j;
    }
    r.both = a && b;
    return r;
}

// Bytes k and on: an order of each byte's bits that the places so far
// allow, depth first.
constexpr bool Search(Layout& layout, unsigned k) {
    if (k == 8) return true;
    std::uint8_t order[6] = {0, 1, 2, 3, 4, 5};
    do {
        Layout next = layout;
        bool fits = true;
        for (unsigned p = 0; p < 4 && fits; ++p) {
            const Both two = BothOf(k, p);
            if (!two.both) continue;
            const int d = order[two.pb] - order[two.pa];
            fits = d >= 1 && d <= 5 && Place(next, p, two.ja, two.jb, d);
        }
        if (!fits) continue;
        for (unsigned e = 0; e < 6; ++e) next.bit[k][e] = order[e];
        if (Search(next, k + 1)) {
            layout = next;
            return true;
        }
    } while (std::next_permutation(order, order + 6));
    return false;
}

constexpr Layout MakeLayout() {
    Layout layout{};
    for (auto& row : layout.out) {
        for (auto& t : row) t = -1;
    }
    layout.found = Search(layout, 0);
    // Every output a byte takes alone needs a place too.
    for (unsigned s = 0; s < 8; ++s) {
        for (unsigned j = 0; j < 4; ++j) {
            bool placed = false;
            for (int t : layout.out[s]) placed = placed || t == static_cast<int>(j);
            for (unsigned t = 0; t < 8 && !placed; ++t) {
                if (layout.out[s][t] == -1) layout.out[s][t] = static_cast<std::int8_t>(j), placed = true;
            }
            layout.found = layout.found && placed;
        }
    }
    return layout;
}
constexpr Layout kLayout = MakeLayout();
static_assert(kLayout.found);

// A fixed map of the bits of a word into another, each byte of the result
// from up to eight windows of eight bits of the source (vpmultishiftqb): the
// windows' offsets for each extract, and the bits each gives.
struct Gather {
    unsigned windows;
    std::uint64_t offsets[8];
    std::uint64_t gives[8];
};

// from[i]: the source bit of bit i, or -1 for none (left unspecified).
constexpr Gather MakeGather(const int (&from)[64]) {
    Gather g{};
    for (unsigned k = 0; k < 8; ++k) {
        unsigned used = 0;
        unsigned distance[8] = {};
        for (unsigned i = 0; i < 8; ++i) {
            if (from[8 * k + i] < 0) continue;
            const unsigned d = (static_cast<unsigned>(from[8 * k + i]) + 64 - i) % 64;
            unsigned w = 0;
            while (w < used && distance[w] != d) ++w;
            if (w == used) distance[used++] = d;
            g.offsets[w] |= std::uint64_t{d} << (8 * k);
            g.gives[w] |= std::uint64_t{1} << (8 * k + i);
        }
        g.windows = std::max(g.windows, used);
    }
    return g;
}

// The register constants of the rounds.
struct Constants {
    // The S-boxes' tables by pair, by the index in the byte's order: the
    // outputs in the places of kLayout.out.
    alignas(64) std::uint8_t box[8][64];
    // For the extract from pair p's lookups: the offset each byte of f takes
    // its bits from (the same in every lane), and which of its bits it gives.
    std::uint64_t offsets[4];
    std::uint64_t gives[4];
    std::uint64_t low;    // the bits of the extracts of pairs 0 and 1
    std::uint64_t index;  // the index bits of a byte
};

constexpr Constants MakeConstants() {
    Constants c{};
    c.index = l::kIndexBits;
    for (unsigned s = 0; s < 8; ++s) {
        for (unsigned y = 0; y < 64; ++y) {
            unsigned b = 0;  // the standard's six-bit group, first bit highest
            for (unsigned e = 0; e < 6; ++e) b |= ((y >> kLayout.bit[s][e]) & 1u) << (5 - e);
            const unsigned v = l::SBox(s, b);
            for (unsigned t = 0; t < 8; ++t) {
                if (kLayout.out[s][t] >= 0) c.box[s][y] |= static_cast<std::uint8_t>(((v >> (3 - kLayout.out[s][t])) & 1u) << t);
            }
        }
    }
    // Bit i of byte k from bit t of S-box s's byte in the lookups (byte s):
    // 8s + t - i bits above it.
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned p = 0; p < 4; ++p) {
            int offset = -1;
            for (unsigned e = 0; e < 6; ++e) {
                const l::OutputBit f = FeederOf(k, e);
                if (f.box / 2 != p) continue;
                const unsigned i = kLayout.bit[k][e];
                int place = -1;
                for (unsigned t = 0; t < 8; ++t) {
                    // With two feeders from the pair, the places that keep
                    // their distance (kLayout was searched for them).
                    if (kLayout.out[f.box][t] != static_cast<int>(f.j)) continue;
                    const int o = static_cast<int>((8 * f.box + t + 64 - i) % 64);
                    if (offset < 0 || offset == o) {
                        place = static_cast<int>(t);
                        break;
                    }
                }
                if (place < 0) return Constants{};  // caught below
                offset = static_cast<int>((8 * f.box + static_cast<unsigned>(place) + 64 - i) % 64);
                c.gives[p] |= std::uint64_t{1} << (8 * k + i);
            }
            if (offset >= 0) c.offsets[p] |= std::uint64_t(offset) << (8 * k);
        }
    }
    c.low = c.gives[0] | c.gives[1];
    return c;
}
constexpr Constants kConstants = MakeConstants();

constexpr bool EveryIndexBitGivenOnce() {
    std::uint64_t all = 0;
    for (std::uint64_t g : kConstants.gives) {
        if ((all & g) != 0) return false;
        all |= g;
    }
    return all == l::kIndexBits;
}
static_assert(EveryIndexBitGivenOnce());

// The extracts against the layout, bit by bit: byte k's bit for E position
// e, taken from where its window puts it, is the S-box output E and P
// name, for every index of that S-box.
constexpr bool ExtractsTakeTheRightBits() {
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned e = 0; e < 6; ++e) {
            const l::OutputBit f = FeederOf(k, e);
            const unsigned i = kLayout.bit[k][e], p = f.box / 2;
            const unsigned source = static_cast<unsigned>((kConstants.offsets[p] >> (8 * k)) & 63) + i;
            if (source % 64 / 8 != f.box) return false;
            const unsigned t = source % 8;
            if (kLayout.out[f.box][t] != static_cast<int>(f.j)) return false;
        }
    }
    return true;
}
static_assert(ExtractsTakeTheRightBits());

// Bit 6 of the indexes of the odd bytes: the second table of each pair.
constexpr std::uint64_t kSecondTable = 0x4000400040004000ull;

// The bytes of pair p (bytes 2p and 2p + 1 of every lane).
constexpr __mmask64 PairBytes(unsigned p) { return static_cast<__mmask64>(0x0303030303030303ull << (2 * p)); }

inline __m512i Broadcast(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }

// c ? a : b, with the mask last, where the instruction can read it from
// memory, and the first operand the one it overwrites.
inline __m512i Select(__m512i a, __m512i b, std::uint64_t c) {
    return _mm512_ternarylogic_epi64(a, b, Broadcast(c), kSelectLast);
}

// The map of G on each lane of v: the extracts joined by a tree of selects,
// each node's mask the bits its first half gives.
template <const Gather& G, unsigned kFrom = 0, unsigned kTo = G.windows>
inline __m512i Apply(__m512i v) {
    if constexpr (kTo - kFrom == 1) {
        return _mm512_maskz_multishift_epi64_epi8(kAll64, Broadcast(G.offsets[kFrom]), v);
    } else {
        constexpr unsigned kMiddle = (kFrom + kTo) / 2;
        std::uint64_t first = 0;
        for (unsigned w = kFrom; w < kMiddle; ++w) first |= G.gives[w];
        return Select(Apply<G, kFrom, kMiddle>(v), Apply<G, kMiddle, kTo>(v), first);
    }
}

// The same on one word, for the checks below.
constexpr std::uint64_t ApplyTo(const Gather& g, std::uint64_t v) {
    std::uint64_t out = 0;
    for (unsigned w = 0; w < g.windows; ++w) {
        for (unsigned b = 0; b < 64; ++b) {
            if (((g.gives[w] >> b) & 1) == 0) continue;
            const unsigned from = (static_cast<unsigned>(g.offsets[w] >> (b / 8 * 8)) + b % 8) % 64;
            out |= ((v >> from) & 1) << b;
        }
    }
    return out;
}

// Where bit n (from 1) of R is held in the expanded form: the first of its
// places.
constexpr unsigned PlaceOf(unsigned n) {
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned e = 0; e < 6; ++e) {
            if (tables::E[6 * k + e] == n) return 8 * k + kLayout.bit[k][e];
        }
    }
    return 64;
}

// A block's big-endian value as a lane loaded from memory holds it.
constexpr std::uint64_t LoadLittle(std::uint64_t big) {
    std::uint64_t v = 0;
    for (unsigned j = 0; j < 8; ++j) v |= ((big >> (56 - 8 * j)) & 0xFF) << (8 * j);
    return v;
}

// Where the standard's bit m (from 1) of a block lies in a lane loaded from
// memory (little-endian).
constexpr unsigned LanePlace(unsigned m) { return 8 * ((m - 1) / 8) + 7 - (m - 1) % 8; }

// IP and the expansion at once, from the block as loaded: L0 (kHalf 0) or
// R0 (32) expanded (bit n of L0 is IP's output bit n, of R0 bit 32 + n).
template <unsigned kHalf>
constexpr Gather MakeExpand() {
    int from[64];
    for (int& f : from) f = -1;
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned e = 0; e < 6; ++e) {
            from[8 * k + kLayout.bit[k][e]] = static_cast<int>(LanePlace(tables::IP[kHalf + tables::E[6 * k + e] - 1]));
        }
    }
    return MakeGather(from);
}
// The round key's from its two words (word 0 low, in the layout of
// Des/table_des_tables.hpp).
constexpr Gather MakeKeyExpand() {
    int from[64];
    for (int& f : from) f = -1;
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned e = 0; e < 6; ++e) from[8 * k + kLayout.bit[k][e]] = static_cast<int>(8 * l::WideByteOfBox(k) + 7 - e);
    }
    return MakeGather(from);
}
// IP-1 of R16 L16 at once, to the block as stored: the bits of R16 (kHalf
// 0) or of L16 (32) from its expanded form; the others unspecified.
template <unsigned kHalf>
constexpr Gather MakeCollect() {
    int from[64];
    for (int& f : from) f = -1;
    for (unsigned m = 1; m <= 64; ++m) {
        const unsigned q = tables::IP_1[m - 1];  // of R16 L16
        if ((q > 32) == (kHalf == 32)) from[LanePlace(m)] = static_cast<int>(PlaceOf(q - kHalf));
    }
    return MakeGather(from);
}
constexpr Gather kExpandL = MakeExpand<0>(), kExpandR = MakeExpand<32>(), kExpandKey = MakeKeyExpand();
constexpr Gather kCollectR = MakeCollect<0>(), kCollectL = MakeCollect<32>();

// The lane bits of a stored block that come from R16.
constexpr std::uint64_t FromR16() {
    std::uint64_t mask = 0;
    for (unsigned m = 1; m <= 64; ++m) {
        if (tables::IP_1[m - 1] <= 32) mask |= std::uint64_t{1} << LanePlace(m);
    }
    return mask;
}

// Against the table rounds' IP and IP-1, which are checked against the
// standard's tables (Des/table_des_tables.hpp), on every single-bit block.
constexpr std::uint64_t Expanded(std::uint32_t half) {
    std::uint64_t e = 0;
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned b = 0; b < 6; ++b) {
            const unsigned n = tables::E[6 * k + b];
            e |= std::uint64_t{(half >> (32 - n)) & 1u} << (8 * k + kLayout.bit[k][b]);
        }
    }
    return e;
}
constexpr bool GathersAreThePermutations() {
    for (unsigned n = 0; n < 64; ++n) {
        const std::uint64_t block = std::uint64_t{1} << n, lane = LoadLittle(block);
        const table_des::Halves h = table_des::InitialPermutation(block);
        // The table rounds' halves are in H form: rotated right by one.
        if (ApplyTo(kExpandL, lane) != Expanded(l::Rotl32(h.l, 1))) return false;
        if (ApplyTo(kExpandR, lane) != Expanded(l::Rotl32(h.r, 1))) return false;
        const auto r16 = static_cast<std::uint32_t>(block >> 32), l16 = static_cast<std::uint32_t>(block);
        const std::uint64_t stored = LoadLittle(table_des::FinalPermutation(l::Rotr32(r16, 1), l::Rotr32(l16, 1)));
        const std::uint64_t mask = FromR16();
        const std::uint64_t collected = (ApplyTo(kCollectR, Expanded(r16)) & mask) | (ApplyTo(kCollectL, Expanded(l16)) & ~mask);
        if (collected != stored) return false;
    }
    return true;
}
static_assert(GathersAreThePermutations());

// f of the blocks whose indexes are x[0..N), right in the index bits of
// every byte, the other two unspecified: two S-boxes a permutation, one
// extract a pair, and two levels of selects. The first table of a
// permutation is overwritten by it, and is read anew from memory, as are
// the second and the masks. `c` is the constants' address, renewed each
// round (see Group).
template <unsigned N>
[[gnu::always_inline]] inline void Feistel(const Constants* c, const __m512i (&x)[N], __m512i (&f)[N]) {
    __m512i m[N][4];
    for (unsigned p = 0; p < 4; ++p) {
        for (unsigned b = 0; b < N; ++b) {
            const __m512i s = _mm512_maskz_permutex2var_epi8(PairBytes(p), _mm512_load_si512(c->box[2 * p]), x[b],
                                                             _mm512_load_si512(c->box[2 * p + 1]));
            m[b][p] = _mm512_maskz_multishift_epi64_epi8(kAll64, Broadcast(c->offsets[p]), s);
        }
    }
    for (unsigned b = 0; b < N; ++b) {
        const __m512i low = Select(m[b][0], m[b][1], c->gives[0]);
        const __m512i high = Select(m[b][2], m[b][3], c->gives[2]);
        f[b] = Select(low, high, c->low);
    }
}

// Three or four registers of blocks leave the compiler too few for all the
// values, and it may keep some of the blocks' in its frame; on x86-64 one or
// two keep every value in registers (seen in the object code of GCC 12),
// while 32-bit x86 has only eight vector registers. The caller wipes the
// stack below it after the others: more than their frames (up to about 1.4
// KiB, with GCC 12 at -O3) and the red zone below them.
#if defined(__x86_64__)
constexpr bool kSixtyFour = true;
#else
constexpr bool kSixtyFour = false;
#endif
constexpr std::size_t kGroupFrame = 2048;

constexpr __mmask8 Lanes(unsigned n) { return static_cast<__mmask8>((1u << n) - 1); }

// N registers of blocks, the last holding `last` (1 to 8) blocks, under
// the round keys `keys` expanded, in the order of use, and a zero word.
template <unsigned N>
[[gnu::noinline]] void Group(const std::uint64_t* keys, unsigned last, const std::uint8_t* in, std::uint8_t* out) {
    const __m512i index = Broadcast(l::kIndexBits);
    __m512i lh[N], x[N];
#pragma GCC unroll 4
    for (unsigned b = 0; b < N; ++b) {
        const __m512i v = _mm512_maskz_loadu_epi64(Lanes(b + 1 < N ? 8 : last), in + 64 * b);
        lh[b] = _mm512_and_si512(Apply<kExpandL>(v), index);
        x[b] = _mm512_ternarylogic_epi64(Apply<kExpandR>(v), index, Broadcast(keys[0]), kAndXor);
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
        const __m512i v = Select(Apply<kCollectR>(x[b]), Apply<kCollectL>(lh[b]), FromR16());
        _mm512_mask_storeu_epi64(out + 64 * b, Lanes(b + 1 < N ? 8 : last), v);
    }
}

}  // namespace

void FewRoundsAvx512(const table_des::Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                     std::uint8_t* out) noexcept {
    if (width == 0 || width > kFewWidth) return;
    // The round keys expanded, in the order of use, with the table bits, and
    // a zero word for the last round's "next"; wiped when done.
    alignas(64) std::uint64_t keys[24];
    __m512i words[2];
    for (unsigned h = 0; h < 2; ++h) {
        const __m512i expanded = Apply<kExpandKey>(_mm512_loadu_si512(schedule.k + 16 * h));
        words[h] = _mm512_ternarylogic_epi64(expanded, Broadcast(l::kIndexBits), Broadcast(kSecondTable), kAndXor);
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
        default: Group<4>(keys, last, in, out); break;
    }
    if (groups > 2 || !kSixtyFour) common::WipeStackBelow<kGroupFrame>();
    common::SecureWipeObject(keys);
}

}  // namespace zorvane::Des::few
#endif

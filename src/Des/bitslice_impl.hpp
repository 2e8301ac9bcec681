// Ships. The bitsliced DES over a vector type V, included by one file per
// instruction set after the S-box circuits (functions S1 to S8 over V).
// Everything here has internal linkage: a file built for AVX2 must not hand
// an AVX2 copy of a shared inline function to the rest of the library. That
// holds at every optimisation level only if the files include nothing with
// external linkage that emits code (a std:: accessor, a constexpr function
// of a shared header): tests/bitslice_symbols.sh checks the objects of every
// test build.
//
// V is a BitsliceVector (below): the concept states what a pass needs of it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "Des/bitslice.hpp"
#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::bitslice {
namespace {

namespace t = tables;

// What a pass needs of a register type V:
// - kLanes64, the 64-bit lanes of a register: a pass takes 64 * kLanes64 blocks;
// - Load and Store of a register (unaligned), and for the passes to hex
//   StoreHex of it as uppercase hex, high digit of each byte first (HexStore);
// - XorMask(x, m): x ^ the 32-bit mask at m in every lane; &, |, ^,
//   AndNot(a, b) = a & ~b and Ones() for the circuits;
// - for the transposition into and out of the state: Unpack of 8-bit
//   groups, and either ShiftLeft64, ShiftRight64 and Repeat64 for the bit
//   exchanges or a bit step of its own (OwnBitStep, below).
// Partial passes need LoadPartial, StorePartial and StoreHexPartial as
// well, which only the types with masked loads and stores have.
template <class V>
concept BitsliceVector = requires(V a, V b, const std::uint8_t* in, std::uint8_t* out, const std::uint32_t* mask) {
    requires std::convertible_to<decltype(V::kLanes64), std::size_t>;
    { V::Load(in) } -> std::same_as<V>;
    V::Store(out, a);
    { V::XorMask(a, mask) } -> std::same_as<V>;
    { a & b } -> std::same_as<V>;
    { a | b } -> std::same_as<V>;
    { a ^ b } -> std::same_as<V>;
    { AndNot(a, b) } -> std::same_as<V>;
    { V::Ones() } -> std::same_as<V>;
    { V::template Unpack<8, false>(a, b) } -> std::same_as<V>;
    requires(requires(V* r) {
        V::BitStepIn(r);
        V::BitStepOut(r);
    } || requires(unsigned long long m) {
        { V::template ShiftLeft64<1>(a) } -> std::same_as<V>;
        { V::template ShiftRight64<1>(a) } -> std::same_as<V>;
        { V::Repeat64(m) } -> std::same_as<V>;
    });
};

template <class V>
concept HexStore = requires(V a, char* hex) { V::StoreHex(hex, a); };

template <class V>
concept MaskedBitsliceVector = BitsliceVector<V> && requires(V a, const std::uint8_t* in, std::uint8_t* out,
                                                             char* hex, std::size_t n) {
    { V::LoadPartial(in, n) } -> std::same_as<V>;
    V::StorePartial(out, a, n);
    V::StoreHexPartial(hex, a, n);
};

// The bit of a schedule word that holds key entry 6 * i + p of that word.
struct SlotMasks {
    alignas(64) std::uint32_t mask[24];
};
constexpr SlotMasks MakeSlotMasks() {
    SlotMasks s{};
    for (unsigned box = 0; box < 8; box += 2) {
        for (unsigned p = 0; p < 6; ++p) {
            const auto place = Des::table_des::detail::PlaceOfRoundKeyBit(6 * box + p + 1);
            s.mask[KeyBitIndex(box, p)] = 1u << place.bit;
        }
    }
    return s;
}
constexpr SlotMasks kSlotMasks = MakeSlotMasks();

// Lane bit j of a little-endian 64-bit load holds standard bit n (from 1).
constexpr unsigned LaneBitOf(unsigned n) { return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8; }

struct Maps {
    std::uint8_t ipLeft[32], ipRight[32];  // lane bit of L0 / R0 bit i + 1
    std::uint8_t e[48];                    // R bit index (0..31) feeding S input 6j + p
    std::uint8_t pInverse[32];             // where S output bit m + 1 lands in f (0..31)
    std::uint8_t output[64];               // the state word that lane bit i of the result takes
};

constexpr Maps MakeMaps() {
    Maps m{};
    for (unsigned i = 0; i < 32; ++i) {
        m.ipLeft[i] = static_cast<std::uint8_t>(LaneBitOf(t::IP[i]));
        m.ipRight[i] = static_cast<std::uint8_t>(LaneBitOf(t::IP[32 + i]));
    }
    for (unsigned i = 0; i < 48; ++i) m.e[i] = static_cast<std::uint8_t>(t::E[i] - 1);
    for (unsigned i = 0; i < 32; ++i) m.pInverse[t::P[i] - 1] = static_cast<std::uint8_t>(i);
    // Output bit i + 1 is bit IP_1[i] of R16 L16: R16 lies where R0 was
    // named, L16 where L0 was.
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned from = t::IP_1[i] - 1;
        m.output[LaneBitOf(i + 1)] = from < 32 ? m.ipRight[from] : m.ipLeft[from - 32];
    }
    return m;
}
constexpr Maps kMaps = MakeMaps();

// The state of a pass is 64 words: word j holds lane bit j (LaneBitOf) of
// every block of the pass, a block at each bit place of the word, in an
// order of the transposition's own (below) that the way out undoes. IP only
// names which words hold which half's bits (kMaps): nothing moves them.

// The bit step by exchanges on 64-bit lanes, for types without one of their
// own: between words a and b, the S-bit groups of a that the groups of b
// would take in the transposition (those with bit S of their position set)
// trade places with the groups of b that have it clear.
template <class V, int S>
inline void Exchange(V& a, V& b, V mask) {
    const V t = (V::template ShiftRight64<S>(a) ^ b) & mask;
    a = a ^ V::template ShiftLeft64<S>(t);
    b = b ^ t;
}

// The three exchanges of the 8 x 8 transposition of the bits of each byte
// of eight registers, between registers k and k + 4, k + 2, k + 1. Written
// out: GCC leaves loops over the pairs in memory.
template <class V>
inline void Exchanges8(V* r) {
    const V m4 = V::Repeat64(0x0F0F0F0F0F0F0F0Full), m2 = V::Repeat64(0x3333333333333333ull),
            m1 = V::Repeat64(0x5555555555555555ull);
    Exchange<V, 4>(r[0], r[4], m4), Exchange<V, 4>(r[1], r[5], m4);
    Exchange<V, 4>(r[2], r[6], m4), Exchange<V, 4>(r[3], r[7], m4);
    Exchange<V, 2>(r[0], r[2], m2), Exchange<V, 2>(r[1], r[3], m2);
    Exchange<V, 2>(r[4], r[6], m2), Exchange<V, 2>(r[5], r[7], m2);
    Exchange<V, 1>(r[0], r[1], m1), Exchange<V, 1>(r[2], r[3], m1);
    Exchange<V, 1>(r[4], r[5], m1), Exchange<V, 1>(r[6], r[7], m1);
}

// The transposition into the state and out of it, with byte interleaves
// within 128-bit lanes (V::Unpack<kBits, kHigh>(a, b): in each 128-bit lane,
// the kBits-bit units of the low halves of a and b, or of the high halves,
// interleaved, a's first): four interleaves, an instruction each, and nine
// bit operations a register:
//  - The byte gather, on the 16 registers of 64 blocks: an interleave of
//    bytes, then of 2, 4 and 8 bytes, each trading a bit of a byte's place
//    in its lane for a bit of its register, makes register 8h + b hold byte
//    b of the block in half h of each lane of every register (its place in
//    the lane the old register's number, bits reversed). It splits into two
//    runs of eight registers, one per half.
//  - The bit step, on the eight registers of byte b: the 8 x 8 bit matrix
//    of the byte at each place transposed (Exchanges8<V>, or the type's
//    own step, which may place the blocks otherwise): register t then holds
//    bit t of byte b, lane bit 8b + t, of every block.
// Both stages trade bit places for register numbers, so the way out is the
// same steps in the other order, with the gather's registers taken and
// stored by their numbers' bits reversed.
template <class V, unsigned kBits>
inline void Interleave(V& a, V& b) {
    const V low = V::template Unpack<kBits, false>(a, b);
    b = V::template Unpack<kBits, true>(a, b);
    a = low;
}

// The last three interleaves of the gather, on the eight registers of one
// half, in place.
template <class V>
inline void GatherRest(V* r) {
    Interleave<V, 16>(r[0], r[4]), Interleave<V, 16>(r[1], r[5]);
    Interleave<V, 16>(r[2], r[6]), Interleave<V, 16>(r[3], r[7]);
    Interleave<V, 32>(r[0], r[2]), Interleave<V, 32>(r[1], r[3]);
    Interleave<V, 32>(r[4], r[6]), Interleave<V, 32>(r[5], r[7]);
    Interleave<V, 64>(r[0], r[1]), Interleave<V, 64>(r[2], r[3]);
    Interleave<V, 64>(r[4], r[5]), Interleave<V, 64>(r[6], r[7]);
}

constexpr unsigned Reverse4(unsigned k) { return (k & 1) << 3 | (k & 2) << 1 | (k & 4) >> 1 | (k & 8) >> 3; }

// The bit step of the gather: by the exchanges, or by the type's own
// V::BitStepIn and V::BitStepOut (the eight registers of one byte to the
// eight of its bits, and back) where it has them.
template <class V>
concept OwnBitStep = requires(V* r) {
    V::BitStepIn(r);
    V::BitStepOut(r);
};

template <class V, bool kIn>
inline void BitStep(V* r) {
    if constexpr (!OwnBitStep<V>) {
        Exchanges8<V>(r);
    } else if constexpr (kIn) {
        V::BitStepIn(r);
    } else {
        V::BitStepOut(r);
    }
}

// With kPartial (types with masked loads and stores), the `bytes` of `in`
// and zero bytes after them.
template <class V, bool kPartial = false>
inline void GatherIn(const std::uint8_t* in, V* x, V* y, std::size_t bytes = 0) {
    constexpr std::size_t kStride = 8 * V::kLanes64;
    const auto load = [in, bytes](std::size_t word) {
        const std::size_t at = word * kStride;
        if constexpr (kPartial) {
            return V::LoadPartial(in + at, bytes > at ? bytes - at : 0);
        } else {
            (void)bytes;
            return V::Load(in + at);
        }
    };
    for (unsigned g = 0; g < 4; ++g) {
        for (unsigned h = 0; h < 2; ++h) {
            V r[8];
            for (unsigned k = 0; k < 8; ++k) {
                const V a = load(16 * g + k), b = load(16 * g + k + 8);
                r[k] = h ? V::template Unpack<8, true>(a, b) : V::template Unpack<8, false>(a, b);
            }
            GatherRest(r);
            for (unsigned b = 0; b < 8; ++b) y[8 * b + 2 * g + h] = r[b];
        }
    }
    for (unsigned b = 0; b < 8; ++b) {
        V r[8];
        for (unsigned k = 0; k < 8; ++k) r[k] = y[8 * b + k];
        BitStep<V, true>(r);
        for (unsigned t = 0; t < 8; ++t) x[8 * b + t] = r[t];
    }
}

// Word i of the transposed result is state word kMaps.output[i]. With
// kPartial, only the first `blocks` blocks are written.
template <class V, bool kHex, bool kPartial = false>
inline void GatherOut(const V* x, V* y, std::uint8_t* out, std::size_t blocks = 0) {
    constexpr std::size_t kStride = 8 * V::kLanes64;
    for (unsigned b = 0; b < 8; ++b) {
        V r[8];
        for (unsigned t = 0; t < 8; ++t) r[t] = x[kMaps.output[8 * b + t]];
        BitStep<V, false>(r);
        for (unsigned k = 0; k < 8; ++k) y[8 * b + k] = r[k];
    }
    // Register s of the gather's way out is the one that holds byte place
    // Reverse4(s) of the lanes, register 8h + b of the way in.
    const auto byPlace = [y](unsigned g, unsigned s) -> const V& {
        const unsigned place = Reverse4(s);
        return y[8 * (place & 7) + 2 * g + (place >> 3)];
    };
    for (unsigned g = 0; g < 4; ++g) {
        for (unsigned h = 0; h < 2; ++h) {
            V r[8];
            for (unsigned k = 0; k < 8; ++k) {
                const V& a = byPlace(g, k);
                const V& b = byPlace(g, k + 8);
                r[k] = h ? V::template Unpack<8, true>(a, b) : V::template Unpack<8, false>(a, b);
            }
            GatherRest(r);
            for (unsigned k = 0; k < 8; ++k) {
                const std::size_t word = 16 * g + Reverse4(8 * h + k);
                if constexpr (kPartial) {
                    const std::size_t at = word * kStride, end = 8 * blocks, n = end > at ? end - at : 0;
                    if constexpr (kHex) {
                        V::StoreHexPartial(reinterpret_cast<char*>(out) + 2 * at, r[k], 2 * n);
                    } else {
                        V::StorePartial(out + at, r[k], n);
                    }
                } else if constexpr (kHex) {
                    (void)blocks;
                    V::StoreHex(reinterpret_cast<char*>(out) + word * 2 * kStride, r[k]);
                } else {
                    (void)blocks;
                    V::Store(out + word * kStride, r[k]);
                }
            }
        }
    }
}

// One round on the state x, the 64 transposed block bits, without moving
// them: IP only names where each half's bits are. The half named by L0
// takes f of the half named by R0, or, when kSwapped, the other way round.
template <class V, bool kSwapped>
inline void Round(V* x, const std::uint32_t* key) {
    constexpr const std::uint8_t* kLeft = kSwapped ? kMaps.ipRight : kMaps.ipLeft;
    constexpr const std::uint8_t* kRight = kSwapped ? kMaps.ipLeft : kMaps.ipRight;
#define ZORVANE_IN(j, p) V::XorMask(x[kRight[kMaps.e[6 * j + p]]], &key[KeyBitIndex(j, p)])
#define ZORVANE_OUT(j, q) x[kLeft[kMaps.pInverse[4 * j + q]]]
    // The circuits XOR each output into its L bit as soon as it is known.
#define ZORVANE_SBOX(j, fn)                                                                          \
    fn(ZORVANE_IN(j, 0), ZORVANE_IN(j, 1), ZORVANE_IN(j, 2), ZORVANE_IN(j, 3), ZORVANE_IN(j, 4),     \
       ZORVANE_IN(j, 5), ZORVANE_OUT(j, 0), ZORVANE_OUT(j, 1), ZORVANE_OUT(j, 2), ZORVANE_OUT(j, 3));
    // Each box takes its inputs from six boxes of the round before. In this
    // order, the boxes that come first in a round have their inputs sooner
    // than in the order of their numbers, so the out-of-order core overlaps
    // more of two rounds: the rounds ran 6 to 8 % faster with AVX2 and with
    // AVX-512 (docs/maintaining.md).
    ZORVANE_SBOX(3, S4)
    ZORVANE_SBOX(0, S1)
    ZORVANE_SBOX(7, S8)
    ZORVANE_SBOX(4, S5)
    ZORVANE_SBOX(1, S2)
    ZORVANE_SBOX(6, S7)
    ZORVANE_SBOX(2, S3)
    ZORVANE_SBOX(5, S6)
#undef ZORVANE_SBOX
#undef ZORVANE_OUT
#undef ZORVANE_IN
}

// The state arrays of the passes: on x86 they lie in the frame that the
// caller's stack wipe covers (kPassFrame), so wiping them here as well would
// only write them twice; WebAssembly, whose caller wipes no frame, wipes them
// here.
template <class V>
inline void WipeState(V (&x)[64], V (&y)[64]) {
#if ZORVANE_X86
    (void)x, (void)y;
#else
    common::SecureWipeObject(x);
    common::SecureWipeObject(y);
#endif
}

// Whole passes of 64 * V::kLanes64 blocks over `n` blocks. With kHex, `out`
// takes the cipher as uppercase hex straight from the registers, with no
// cipher buffer between.
template <BitsliceVector V, bool kHex = false>
    requires(!kHex || HexStore<V>)
inline void Passes(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    constexpr std::size_t kBlocks = 64 * V::kLanes64;
    V x[64], y[64];
    for (std::size_t done = 0; done + kBlocks <= n; done += kBlocks) {
        GatherIn(in + 8 * done, x, y);
        for (int round = 0; round < 16; round += 2) {
            Round<V, false>(x, keys.bit[round]);
            Round<V, true>(x, keys.bit[round + 1]);
        }
        GatherOut<V, kHex>(x, y, out + (kHex ? 16 : 8) * done);
    }
    WipeState(x, y);
}

// One pass over the `bytes` of `in` (fewer than a pass takes) and zero bytes
// after them, writing the blocks they make, for types with masked loads and
// stores: no padded copy.
template <MaskedBitsliceVector V, bool kHex = false>
    requires(!kHex || HexStore<V>)
inline void PartialPass(const KeyBits& keys, const std::uint8_t* in, std::size_t bytes, std::uint8_t* out) {
    V x[64], y[64];
    GatherIn<V, true>(in, x, y, bytes);
    for (int round = 0; round < 16; round += 2) {
        Round<V, false>(x, keys.bit[round]);
        Round<V, true>(x, keys.bit[round + 1]);
    }
    GatherOut<V, kHex, true>(x, y, out, (bytes + 7) / 8);
    WipeState(x, y);
}

}  // namespace
}  // namespace zorvane::Des::bitslice

// Ships. The bitsliced DES over a vector type V, included by one file per
// instruction set. Everything here has internal linkage: a file built for
// AVX2 must not hand an AVX2 copy of a shared inline function to the rest of
// the library. That holds at every optimisation level only if the files
// include nothing with external linkage that emits code (a std:: accessor,
// a constexpr function of a shared header): tests/bitslice_symbols.sh checks
// the objects of every test build.
//
// V must provide: Load/Store of 64 * Lanes64 bits (unaligned), Broadcast of a
// 32-bit mask in memory, &, |, ^, AndNot(a, b) = a & ~b, and shifts of its 64-bit lanes
// (ShiftLeft64<n>, ShiftRight64<n>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Des/bitslice.hpp"
#include "common/wipe.hpp"
#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"

namespace zorvane::Des::bitslice {
namespace {

#include "Des/sbox_circuits.inc"

namespace t = tables;

// The bit of a schedule word that holds key entry 6 * i + p of that word.
struct SlotMasks {
    alignas(32) std::uint32_t mask[24];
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
    std::uint8_t fp[64];                   // which bit (0..63 of R16 L16) output bit i + 1 takes
    std::uint8_t e[48];                    // R bit index (0..31) feeding S input 6j + p
    std::uint8_t pInverse[32];             // where S output bit m + 1 lands in f (0..31)
    std::uint8_t lane[64];                 // lane bit of output bit i + 1
};

constexpr Maps MakeMaps() {
    Maps m{};
    for (unsigned i = 0; i < 32; ++i) {
        m.ipLeft[i] = static_cast<std::uint8_t>(LaneBitOf(t::IP[i]));
        m.ipRight[i] = static_cast<std::uint8_t>(LaneBitOf(t::IP[32 + i]));
    }
    for (unsigned i = 0; i < 64; ++i) {
        m.fp[i] = static_cast<std::uint8_t>(t::IP_1[i] - 1);
        m.lane[i] = static_cast<std::uint8_t>(LaneBitOf(i + 1));
    }
    for (unsigned i = 0; i < 48; ++i) m.e[i] = static_cast<std::uint8_t>(t::E[i] - 1);
    for (unsigned i = 0; i < 32; ++i) m.pInverse[t::P[i] - 1] = static_cast<std::uint8_t>(i);
    return m;
}
constexpr Maps kMaps = MakeMaps();

// 64 x 64 bit transpose inside every 64-bit lane: afterwards word j holds bit j
// of the 64 words that were there before. It is its own inverse.
template <class V>
inline void Transpose64(V* a) {
    V::template SwapBlocks<32>(a, 0x00000000FFFFFFFFull);
    V::template SwapBlocks<16>(a, 0x0000FFFF0000FFFFull);
    V::template SwapBlocks<8>(a, 0x00FF00FF00FF00FFull);
    V::template SwapBlocks<4>(a, 0x0F0F0F0F0F0F0F0Full);
    V::template SwapBlocks<2>(a, 0x3333333333333333ull);
    V::template SwapBlocks<1>(a, 0x5555555555555555ull);
}

// One round on the state x, the 64 transposed block bits, without moving
// them: IP only names where each half's bits are. The half named by L0
// takes f of the half named by R0, or, when kSwapped, the other way round.
template <class V, bool kSwapped>
inline void Round(V* x, const std::uint32_t* key) {
    constexpr const std::uint8_t* kLeft = kSwapped ? kMaps.ipRight : kMaps.ipLeft;
    constexpr const std::uint8_t* kRight = kSwapped ? kMaps.ipLeft : kMaps.ipRight;
#define ZORVANE_IN(j, p) (x[kRight[kMaps.e[6 * j + p]]] ^ V::Broadcast(&key[KeyBitIndex(j, p)]))
#define ZORVANE_OUT(j, q) x[kLeft[kMaps.pInverse[4 * j + q]]]
    // The circuits XOR each output into its L bit as soon as it is known.
#define ZORVANE_SBOX(j, fn)                                                                          \
    fn(ZORVANE_IN(j, 0), ZORVANE_IN(j, 1), ZORVANE_IN(j, 2), ZORVANE_IN(j, 3), ZORVANE_IN(j, 4),     \
       ZORVANE_IN(j, 5), ZORVANE_OUT(j, 0), ZORVANE_OUT(j, 1), ZORVANE_OUT(j, 2), ZORVANE_OUT(j, 3));
    ZORVANE_SBOX(0, S1)
    ZORVANE_SBOX(1, S2)
    ZORVANE_SBOX(2, S3)
    ZORVANE_SBOX(3, S4)
    ZORVANE_SBOX(4, S5)
    ZORVANE_SBOX(5, S6)
    ZORVANE_SBOX(6, S7)
    ZORVANE_SBOX(7, S8)
#undef ZORVANE_SBOX
#undef ZORVANE_OUT
#undef ZORVANE_IN
}

// One group of 64 * V::kLanes64 blocks. With kHex, `out` takes the cipher
// as uppercase hex (V::StoreHex, two digits a byte) straight from the
// registers, with no cipher buffer between.
template <class V, bool kHex = false>
inline void CryptGroup(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out) {
    V x[64], y[64];
    for (int i = 0; i < 64; ++i) x[i] = V::Load(in + i * 8 * V::kLanes64);
    Transpose64(x);
    for (int round = 0; round < 16; round += 2) {
        Round<V, false>(x, keys.bit[round]);
        Round<V, true>(x, keys.bit[round + 1]);
    }
    // R16 L16 (R16 where R0 was named, L16 where L0 was), then IP-1.
    for (int i = 0; i < 64; ++i) {
        const unsigned from = kMaps.fp[i];
        y[kMaps.lane[i]] = x[from < 32 ? kMaps.ipRight[from] : kMaps.ipLeft[from - 32]];
    }
    Transpose64(y);
    for (int i = 0; i < 64; ++i) {
        if constexpr (kHex) {
            V::StoreHex(reinterpret_cast<char*>(out) + i * 16 * V::kLanes64, y[i]);
        } else {
            V::Store(out + i * 8 * V::kLanes64, y[i]);
        }
    }
    common::SecureWipeObject(x);
    common::SecureWipeObject(y);
}

template <class V, bool kHex = false>
inline void CryptAll(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    constexpr std::size_t kGroup = 64 * V::kLanes64;
    for (std::size_t done = 0; done + kGroup <= n; done += kGroup) {
        CryptGroup<V, kHex>(keys, in + 8 * done, out + (kHex ? 16 : 8) * done);
    }
}

}  // namespace
}  // namespace zorvane::Des::bitslice

// The bitsliced DES on WebAssembly SIMD (128-bit): 128 blocks per pass. A
// WebAssembly engine checks every instruction of a module when it loads it,
// so there is no asking at run time: the module built with simd128 always
// has these passes, the one built without leaves every block to the table
// rounds (src/CMakeLists.txt builds both; the loader picks one per engine,
// and Des/blocks.cpp chooses the passes by how the module was built).
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include "Des/bitslice.hpp"

namespace zorvane::Des::bitslice {
namespace {
#include "Des/sbox_circuits.inc"
}  // namespace
}  // namespace zorvane::Des::bitslice

#include "Des/bitslice_impl.hpp"

namespace zorvane::Des::bitslice {
namespace {

struct Simd128 {
    static constexpr std::size_t kLanes64 = 2;
    v128_t v;

    static Simd128 Load(const std::uint8_t* p) { return {wasm_v128_load(p)}; }
    static void Store(std::uint8_t* p, Simd128 x) { wasm_v128_store(p, x.v); }
    static Simd128 Ones() { return {wasm_i32x4_const_splat(-1)}; }
    static Simd128 Repeat64(unsigned long long m) { return {wasm_i64x2_splat(static_cast<long long>(m))}; }
    static Simd128 XorMask(Simd128 x, const std::uint32_t* m) { return {wasm_v128_xor(x.v, wasm_v128_load32_splat(m))}; }
    // 16 bytes as 32 uppercase hex digits, the high digit of each byte first.
    static void StoreHex(char* p, Simd128 x) {
        const v128_t digits = wasm_i8x16_const('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C',
                                               'D', 'E', 'F');
        const v128_t hi = wasm_i8x16_swizzle(digits, wasm_u8x16_shr(x.v, 4));
        const v128_t lo = wasm_i8x16_swizzle(digits, wasm_v128_and(x.v, wasm_i8x16_const_splat(0x0F)));
        wasm_v128_store(p, wasm_i8x16_shuffle(hi, lo, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
        wasm_v128_store(p + 16,
                        wasm_i8x16_shuffle(hi, lo, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    }
    friend Simd128 operator&(Simd128 a, Simd128 b) { return {wasm_v128_and(a.v, b.v)}; }
    friend Simd128 operator|(Simd128 a, Simd128 b) { return {wasm_v128_or(a.v, b.v)}; }
    friend Simd128 operator^(Simd128 a, Simd128 b) { return {wasm_v128_xor(a.v, b.v)}; }
    friend Simd128 AndNot(Simd128 a, Simd128 b) { return {wasm_v128_andnot(a.v, b.v)}; }

    template <int S>
    static Simd128 ShiftLeft64(Simd128 x) { return {wasm_i64x2_shl(x.v, S)}; }
    template <int S>
    static Simd128 ShiftRight64(Simd128 x) { return {wasm_u64x2_shr(x.v, S)}; }

    // The interleaves of the transposition (Des/bitslice_impl.hpp).
    template <unsigned kBits, bool kHigh>
    static Simd128 Unpack(Simd128 a, Simd128 b) {
        if constexpr (kBits == 8) {
            return {kHigh ? wasm_i8x16_shuffle(a.v, b.v, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31)
                          : wasm_i8x16_shuffle(a.v, b.v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23)};
        }
        if constexpr (kBits == 16) {
            return {kHigh ? wasm_i16x8_shuffle(a.v, b.v, 4, 12, 5, 13, 6, 14, 7, 15)
                          : wasm_i16x8_shuffle(a.v, b.v, 0, 8, 1, 9, 2, 10, 3, 11)};
        }
        if constexpr (kBits == 32) {
            return {kHigh ? wasm_i32x4_shuffle(a.v, b.v, 2, 6, 3, 7) : wasm_i32x4_shuffle(a.v, b.v, 0, 4, 1, 5)};
        }
        if constexpr (kBits == 64) return {kHigh ? wasm_i64x2_shuffle(a.v, b.v, 1, 3) : wasm_i64x2_shuffle(a.v, b.v, 0, 2)};
    }
};

}  // namespace

void MakeKeyBitsSimd128(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept {
    for (unsigned round = 0; round < 16; ++round) {
        const std::uint32_t* words = schedule.k + 2 * (decrypt ? 15 - round : round);
        for (unsigned w = 0; w < 2; ++w) {
            const v128_t v = wasm_i32x4_splat(words[w]);
            for (unsigned g = 0; g < 24; g += 4) {
                const v128_t m = wasm_v128_load(kSlotMasks.mask + g);
                wasm_v128_store(&keys.bit[round][24 * w + g], wasm_i32x4_eq(wasm_v128_and(v, m), m));
            }
        }
    }
}

void PassesSimd128(const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    Passes<Simd128>(keys, in, out, n);
}

void PassesToHexSimd128(const KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) noexcept {
    Passes<Simd128, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), n);
}

}  // namespace zorvane::Des::bitslice
#endif

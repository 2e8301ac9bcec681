// The bitsliced DES on WebAssembly SIMD (128-bit): 128 blocks per pass, and
// the WebAssembly build's choice of path, in place of Des/bitslice.cpp. A
// WebAssembly engine checks every instruction of a module when it loads it,
// so there is no asking at run time: the module built with simd128 always
// takes these passes, the one built without leaves every block to the table
// code (src/CMakeLists.txt builds both; the loader picks one per engine).
#include "Des/bitslice.hpp"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include "Des/bitslice_impl.hpp"
#include "common/wipe.hpp"
#endif

namespace zorvane::Des::bitslice {

#if defined(__wasm_simd128__)
namespace {

// Below this many blocks the table code is faster than a 128-block pass
// padded with zero blocks (measured in V8, Node 20: a pass costs about as
// much as 36 blocks through the tables).
constexpr std::size_t kPartialMin = 36;
constexpr std::size_t kBlocks = 128;

struct Simd128 {
    static constexpr std::size_t kLanes64 = 2;
    v128_t v;

    static Simd128 Load(const std::uint8_t* p) { return {wasm_v128_load(p)}; }
    static void Store(std::uint8_t* p, Simd128 x) { wasm_v128_store(p, x.v); }
    static Simd128 Zero() { return {wasm_i32x4_const_splat(0)}; }
    static Simd128 Ones() { return {wasm_i32x4_const_splat(-1)}; }
    static Simd128 Broadcast(const std::uint32_t* m) { return {wasm_v128_load32_splat(m)}; }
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
    static void SwapBlocks(Simd128* a, unsigned long long m) {
        const v128_t mask = wasm_i64x2_splat(static_cast<long long>(m));
        for (int k = 0; k < 64; k = ((k | S) + 1) & ~S) {
            const v128_t t = wasm_v128_and(wasm_v128_xor(wasm_u64x2_shr(a[k].v, S), a[k + S].v), mask);
            a[k].v = wasm_v128_xor(a[k].v, wasm_i64x2_shl(t, S));
            a[k + S].v = wasm_v128_xor(a[k + S].v, t);
        }
    }
};

void MakeKeyBitsSimd128(const Des::table_des::Schedule& schedule, bool decrypt, KeyBits& keys) {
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

}  // namespace
#endif

// What the compiler cannot keep in registers stays in the engine's locals,
// never in linear memory: the only secrets a pass leaves there are its named
// arrays, each wiped, so no frame below needs wiping.
std::size_t CryptBlocks(const Des::table_des::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept {
#if defined(__wasm_simd128__)
    if (n < kPartialMin) return 0;
    KeyBits keys;
    MakeKeyBitsSimd128(schedule, decrypt, keys);
    std::size_t done = n / kBlocks * kBlocks;
    CryptAll<Simd128>(keys, in, out, done);
    if (n - done >= kPartialMin) {
        std::uint8_t group[8 * kBlocks] = {};
        std::memcpy(group, in + 8 * done, 8 * (n - done));
        CryptAll<Simd128>(keys, group, group, kBlocks);
        std::memcpy(out + 8 * done, group, 8 * (n - done));
        common::SecureWipeObject(group);
        done = n;
    }
    common::SecureWipeObject(keys);
    return done;
#else
    (void)schedule, (void)decrypt, (void)in, (void)out, (void)n;
    return 0;
#endif
}

std::size_t EncryptToHex(const Des::table_des::Schedule& schedule, const std::uint8_t* in, char* hex,
                         std::size_t n) noexcept {
#if defined(__wasm_simd128__)
    // Whole passes only; a partial one is padded in CryptBlocks.
    const std::size_t whole = n / kBlocks * kBlocks;
    if (whole == 0) return 0;
    KeyBits keys;
    MakeKeyBitsSimd128(schedule, false, keys);
    CryptAll<Simd128, true>(keys, in, reinterpret_cast<std::uint8_t*>(hex), whole);
    common::SecureWipeObject(keys);
    return whole;
#else
    (void)schedule, (void)in, (void)hex, (void)n;
    return 0;
#endif
}

}  // namespace zorvane::Des::bitslice

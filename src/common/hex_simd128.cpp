// Ships. Hex decoding with WebAssembly SIMD (128-bit), 16 pairs at a time:
// the decoding of hex_sse2.cpp, with unsigned compares. Only the module
// built with simd128 has it (src/CMakeLists.txt builds both).
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include "common/hex_vectors.hpp"

namespace zorvane::common::hex {
namespace {

inline v128_t Values(v128_t c, v128_t* bad) {
    const v128_t isDigit = wasm_u8x16_lt(wasm_i8x16_sub(c, wasm_i8x16_splat('0')), wasm_i8x16_splat(10));
    const v128_t folded = wasm_v128_or(c, wasm_i8x16_splat(0x20));
    const v128_t isLetter = wasm_u8x16_lt(wasm_i8x16_sub(folded, wasm_i8x16_splat('a')), wasm_i8x16_splat(6));
    *bad = wasm_v128_or(*bad, wasm_v128_not(wasm_v128_or(isDigit, isLetter)));
    return wasm_v128_or(wasm_v128_and(isDigit, wasm_i8x16_sub(c, wasm_i8x16_splat('0'))),
                        wasm_v128_and(isLetter, wasm_i8x16_sub(folded, wasm_i8x16_splat('a' - 10))));
}

inline v128_t JoinPairs(v128_t v) {
    return wasm_v128_or(wasm_i16x8_shl(wasm_v128_and(v, wasm_i16x8_splat(0x00FF)), 4), wasm_u16x8_shr(v, 8));
}

}  // namespace

std::size_t DecodeSimd128(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept {
    v128_t badLanes = wasm_i8x16_splat(0);
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const v128_t a = Values(wasm_v128_load(in + 2 * i), &badLanes);
        const v128_t b = Values(wasm_v128_load(in + 2 * i + 16), &badLanes);
        wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(JoinPairs(a), JoinPairs(b)));
    }
    if (i + 8 <= pairs) {  // one DES block
        const v128_t a = Values(wasm_v128_load(in + 2 * i), &badLanes);
        wasm_v128_store64_lane(out + i, wasm_u8x16_narrow_i16x8(JoinPairs(a), JoinPairs(a)), 0);
        i += 8;
    }
    *bad = wasm_v128_any_true(badLanes);
    return i;
}

}  // namespace zorvane::common::hex
#endif

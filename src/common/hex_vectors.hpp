// Ships. The vector code of the hex module: one file per instruction set
// (hex_sse2.cpp, hex_avx2.cpp, hex_avx512.cpp, hex_simd128.cpp), each built
// with its own flags (src/CMakeLists.txt) and called by common/hex.cpp only
// where the CPU has the set (common::cpu). Everything else in those files has
// internal linkage, so no code built with their flags reaches the rest.
//
// An encoder returns how many bytes it encoded; a decoder or checker how
// many pairs or characters it read, and sets *bad when any of them was no
// hex digit. Each leaves the rest, shorter than its step, to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#if ZORVANE_X86
#define ZORVANE_HEX_SSE2 1
#elif defined(__wasm_simd128__)
#define ZORVANE_HEX_SIMD128 1
#endif

namespace zorvane::common::hex {
namespace {

// Digit value of a byte; 0x80 marks a byte that is no hex digit. For the
// tables, built at compile time.
constexpr std::uint8_t DigitValue(unsigned c) {
    return c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                                  : 0x80;
}

}  // namespace

#if ZORVANE_HEX_SSE2
// `letterGap`: what is added to '0' + n for a nibble n > 9, to reach 'A' or 'a'.
// 16 bytes at a time, then 8 if as many are left (the one block of a short text).
std::size_t EncodeSse2(char letterGap, const std::uint8_t* in, std::size_t n, char* out) noexcept;
// 16 pairs at a time, then 8 if as many are left.
std::size_t DecodeSse2(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept;
// 16 characters at a time.
std::size_t CheckSse2(const char* in, std::size_t n, bool* bad) noexcept;
// The long texts of decryption, 32 and 64 pairs at a time.
std::size_t DecodeAvx2(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept;
std::size_t DecodeAvx512(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept;
#endif

#if ZORVANE_HEX_SIMD128
// WebAssembly SIMD (a module built with it has it everywhere): 16 pairs at a
// time, then 8 if as many are left.
std::size_t DecodeSimd128(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept;
#endif

}  // namespace zorvane::common::hex

// Ships. The one way the library zeroes memory that held a secret (keys,
// round keys, plain text).
#pragma once

#include <cstddef>
#include <cstring>

#include "common/cpu.hpp"

namespace zorvane::common {

// The empty asm statement tells the compiler that the zeroed bytes are read
// afterwards, so the stores cannot be dropped as dead even when the memory is
// released right after. Internal linkage (static): a file built with wider
// vector flags (the AVX2 bitslice code) gets a copy of its own instead of
// handing one to the rest of the library.
static inline void SecureWipe(void* p, std::size_t n) noexcept {
    if (n == 0) {
        return;
    }
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// A small object (round keys, a few blocks) in plain vector stores, which
// the compiler would otherwise make a string store that is slow to start.
template <class T>
static inline void SecureWipeObject(T& object) noexcept {
#if defined(__SSE2__) || defined(__wasm_simd128__)
    constexpr bool kVectors = true;
#else
    constexpr bool kVectors = false;  // four bytes a store: the library call is faster
#endif
    if constexpr (kVectors && sizeof object % 16 == 0 && sizeof object <= 256) {
        using Zeros = unsigned long long __attribute__((vector_size(16), aligned(1), may_alias));
        auto* p = reinterpret_cast<unsigned char*>(&object);
        for (std::size_t i = 0; i < sizeof object; i += 16) {
            *reinterpret_cast<Zeros*>(p + i) = Zeros{};
            __asm__ __volatile__("" : : "r"(p) : "memory");  // keeps each store a store
        }
    } else {
        SecureWipe(&object, sizeof object);
    }
}

namespace detail {
template <std::size_t Bytes>
[[gnu::noinline]] static void ZeroStackArea() noexcept {
    using Zeros = unsigned long long __attribute__((vector_size(
#if defined(__AVX512F__)
        64
#elif defined(__AVX__)
        32
#else
        16
#endif
        )));
    static_assert(Bytes % sizeof(Zeros) == 0);
    Zeros area[Bytes / sizeof(Zeros)];
#pragma GCC unroll 32
    for (auto& v : area) v = Zeros{};
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

#if defined(__i386__) && !defined(__SSE2__)
// 32-bit x86 built for CPUs without SSE2 stores four bytes at a time: where
// the CPU has SSE2 (common::cpu), sixteen.
template <std::size_t Bytes>
[[gnu::noinline, gnu::target("sse2")]] static void ZeroStackAreaSse2() noexcept {
    using Zeros = unsigned long long __attribute__((vector_size(16)));
    static_assert(Bytes % sizeof(Zeros) == 0);
    Zeros area[Bytes / sizeof(Zeros)];
#pragma GCC unroll 32
    for (auto& v : area) v = Zeros{};
    __asm__ __volatile__("" : : "r"(area) : "memory");
}
#endif
}  // namespace detail

// Zeroes `Bytes` of the stack just below the caller's frame. Routines that
// hold round keys or plain text in more values than there are registers
// leave some in spill slots of the compiler's own, which no wipe of a named
// object reaches; once such a routine has returned, its frame lies just below
// its caller's stack pointer, so a call from that caller wipes it. The call
// is followed by an empty statement so that it is never a tail call, which
// would free the caller's frame first and wipe too high. Plain vector
// stores, as wide as the file's instruction set allows: a string store of
// these sizes costs more to start.
template <std::size_t Bytes>
[[gnu::always_inline]] static inline void WipeStackBelow() noexcept {
#if defined(__i386__) && !defined(__SSE2__)
    if (cpu::HasSse2()) {
        detail::ZeroStackAreaSse2<Bytes>();
    } else {
        detail::ZeroStackArea<Bytes>();
    }
#else
    detail::ZeroStackArea<Bytes>();
#endif
    __asm__ __volatile__("" : : : "memory");
}

}  // namespace zorvane::common

// Ships. The one way the library zeroes memory that held a secret (keys,
// round keys, plain text).
#pragma once

#include <cstddef>
#include <cstring>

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

template <class T>
static inline void SecureWipeObject(T& object) noexcept {
    SecureWipe(&object, sizeof object);
}

}  // namespace zorvane::common

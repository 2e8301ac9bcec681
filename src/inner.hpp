// Private helpers shared by the modules: byte order conversion and wiping.
// Nothing here knows about platforms; the build chooses the compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvane::inner {

// MD5 (RFC 1321) is little-endian.
constexpr std::uint32_t load32_le(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

constexpr void store32_le(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// DES (FIPS 46-3) numbers bits from the most significant bit of the first byte.
constexpr std::uint32_t load32_be(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

constexpr void store32_be(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint64_t load64_be(const std::uint8_t* p) noexcept {
    return (std::uint64_t{load32_be(p)} << 32) | load32_be(p + 4);
}

constexpr void store64_be(std::uint8_t* p, std::uint64_t v) noexcept {
    store32_be(p, static_cast<std::uint32_t>(v >> 32));
    store32_be(p + 4, static_cast<std::uint32_t>(v));
}

// Zero memory that held a secret. The empty asm statement tells the compiler
// that the zeroed bytes are read afterwards, so the store cannot be dropped as
// dead even when the memory is released right after.
inline void SecureWipe(void* p, std::size_t n) noexcept {
    if (n == 0) {
        return;
    }
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

template <class T>
inline void SecureWipeObject(T& object) noexcept {
    SecureWipe(&object, sizeof object);
}

}  // namespace zorvane::inner

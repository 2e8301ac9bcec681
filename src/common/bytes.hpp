// Ships. Byte order conversion for the modules, with shifts only: MD5 is
// little-endian (RFC 1321), DES big-endian (FIPS 46-3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::common {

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

// The `n` bytes at p (n from 1 to 8) as the high bytes of a big-endian value,
// zero bytes after them: a partial last block read where it lies, never a
// byte past its end, and in registers only (two loads that may overlap).
constexpr std::uint64_t load64_be_partial(const std::uint8_t* p, std::size_t n) noexcept {
    if (n >= 4) {
        // bytes 0..3, and n - 4 .. n - 1 shifted to their places; the bytes
        // both hold are equal
        return (std::uint64_t{load32_be(p)} << 32) | (std::uint64_t{load32_be(p + n - 4)} << (8 * (8 - n)));
    }
    if (n >= 2) {
        const std::uint64_t first = (std::uint64_t{p[0]} << 8) | p[1];
        const std::uint64_t last = (std::uint64_t{p[n - 2]} << 8) | p[n - 1];
        return (first << 48) | (last << (8 * (8 - n)));
    }
    return std::uint64_t{p[0]} << 56;
}

constexpr void store64_be(std::uint8_t* p, std::uint64_t v) noexcept {
    store32_be(p, static_cast<std::uint32_t>(v >> 32));
    store32_be(p + 4, static_cast<std::uint32_t>(v));
}

}  // namespace zorvane::common

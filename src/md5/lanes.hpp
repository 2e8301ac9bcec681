// Ships. The MD5 digests (RFC 1321) of many texts at once: one text a lane
// of a vector of 32-bit words (4 lanes with SSE2 and WebAssembly SIMD, 8 with
// AVX2, 16 with AVX-512), a lane taking the next text as soon as its text is
// done, so texts of any mix of lengths keep every lane busy. What a lane does
// next depends only on the lengths of the texts, never on their bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::md5::lanes {

// How many texts go side by side: One is the one-text code.
enum class Width : std::uint8_t { One = 1, Four = 4, Eight = 8, Sixteen = 16 };

// The widest this CPU (or WebAssembly module) has.
Width Best() noexcept;

// Text i is the bytes from texts + offsets[i] up to texts + offsets[i + 1];
// its digest goes to hex + 32 * i as 32 lowercase hex digits. `offsets` has
// count + 1 entries, never decreasing. A width the CPU lacks is not checked.
void DigestHexMany(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count, char* hex,
                   Width width = Best()) noexcept;

// The 16-byte digest of one text, with the one-text code: for the texts that
// the lanes leave to it.
void DigestOne(const std::uint8_t* text, std::size_t size, std::uint8_t digest[16]) noexcept;

// The vector code of each width, in the file of its instruction set.
void DigestHexManySse2(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count, char* hex) noexcept;
void DigestHexManyAvx2(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count, char* hex) noexcept;
void DigestHexManyAvx512(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count,
                         char* hex) noexcept;
void DigestHexManySimd128(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count,
                          char* hex) noexcept;

}  // namespace zorvane::md5::lanes

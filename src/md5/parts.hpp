// Ships. MD5 (RFC 1321) over a text taken in parts of any size, as
// zorvane_md5_init, _update and _final take it: the caller holds the chaining
// words, the count of bytes taken in and the bytes of the block not yet
// complete (zorvane_md5_state), and each part first completes that block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "md5/digest.hpp"
#include "md5/scalar.hpp"

namespace zorvane::md5::parts {

// The state of an empty text: the initial chaining words, nothing pending.
void Start(std::uint32_t words[4], std::uint8_t pending[64]) noexcept;

// Takes in the `n` bytes at `text` after the `size` bytes taken so far:
// whole blocks straight from the text, the rest kept in `pending`. Returns
// the new count, modulo 2^64.
std::uint64_t Add(std::uint32_t words[4], std::uint8_t pending[64], std::uint64_t size, const std::uint8_t* text,
                  std::size_t n) noexcept;

// The digest of the `size` bytes taken in: the pending bytes, the padding and
// the bit count.
inline Md5Digest Finish(std::uint32_t words[4], const std::uint8_t pending[64], std::uint64_t size) noexcept {
    return scalar::Finish(words, pending, size);
}

}  // namespace zorvane::md5::parts

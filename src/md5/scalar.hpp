// Ships. MD5 (RFC 1321) one text at a time, on 32-bit words (md5/lanes runs
// several side by side): over a text held in memory, whole blocks are
// compressed straight from the text, only the last one or two blocks (with
// the padding and the bit count) are built on the stack. Same digest as
// MD5Init / MD5Update / MD5Final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/hex.hpp"
#include "md5/digest.hpp"
#include "md5/rounds.hpp"

namespace zorvane::md5::scalar {

Md5Digest Digest(std::string_view text) noexcept;

// The same digest over a text taken in parts (md5/parts): the
// chaining words start as kInitialState, take the text's whole blocks in any
// number of AddBlocks calls, and Finish adds the last textSize % 64 bytes
// (`rest`), the padding and the bit count.
inline constexpr const std::uint32_t (&kInitialState)[4] = rounds::kInitialState;
void AddBlocks(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept;
Md5Digest Finish(std::uint32_t state[4], const std::uint8_t* rest, std::uint64_t textSize) noexcept;

// The digest as 32 lowercase hex digits into `hex`.
inline void DigestHex(std::string_view text, char hex[32]) noexcept {
    const Md5Digest digest = Digest(text);
    common::hex::EncodeLower(digest.data(), digest.size(), hex);
}

}  // namespace zorvane::md5::scalar

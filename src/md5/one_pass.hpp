// Ships. MD5 (RFC 1321) in one pass over a text held in memory: whole blocks are
// compressed straight from the text, only the last one or two blocks (with
// the padding and the bit count) are built on the stack. Same digest as
// MD5Init / MD5Update / MD5Final.
#pragma once

#include <string_view>

#include "common/hex.hpp"
#include "md5/digest.hpp"

namespace zorvane::md5::one_pass {

Md5Digest Digest(std::string_view text) noexcept;

// The digest as 32 lowercase hex digits into `hex`.
inline void DigestHex(std::string_view text, char hex[32]) noexcept {
    const Md5Digest digest = Digest(text);
    common::hex::EncodeLower(digest.data(), digest.size(), hex);
}

}  // namespace zorvane::md5::one_pass

// Ships. MD5 (RFC 1321) in one pass over a text held in memory: whole blocks are
// compressed straight from the text, only the last one or two blocks (with
// the padding and the bit count) are built on the stack. Same digest as
// MD5Init / MD5Update / MD5Final.
#pragma once

#include <string_view>

#include "common/hex.hpp"
#include "common/output.hpp"
#include "common/status.hpp"
#include "md5/digest.hpp"

namespace zorvane::md5::one_pass {

Md5Digest Digest(std::string_view text) noexcept;

// The digest as 32 lowercase hex digits, written into memory asked of `out`.
inline common::Status DigestHex(std::string_view text, common::Output& out) noexcept {
    char* hex = out.Reserve(2 * sizeof(Md5Digest));
    if (hex == nullptr) {
        return common::Status::OutOfMemory;
    }
    const Md5Digest digest = Digest(text);
    common::hex::EncodeLower(digest.data(), digest.size(), hex);
    return common::Status::Ok;
}

}  // namespace zorvane::md5::one_pass

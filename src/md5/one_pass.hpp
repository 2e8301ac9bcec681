// Ships. MD5 (RFC 1321) in one pass over a text held in memory: whole blocks are
// compressed straight from the text, only the last one or two blocks (with
// the padding and the bit count) are built on the stack. Same digest as
// MD5Init / MD5Update / MD5Final.
#pragma once

#include <string_view>

#include "md5/digest.hpp"

namespace zorvane::md5::one_pass {

Md5Digest Digest(std::string_view text) noexcept;

}  // namespace zorvane::md5::one_pass

// Ships. The 16-byte MD5 digest (RFC 1321), shared by the one-pass code and
// the reference routines.
#pragma once

#include <array>
#include <cstdint>

namespace zorvane::md5 {

using Md5Digest = std::array<std::uint8_t, 16>;

}  // namespace zorvane::md5

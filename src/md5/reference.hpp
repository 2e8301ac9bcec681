// Reference: tests only. Module md5 as RFC 1321 writes it (MD5Init,
// MD5Update, MD5Final over MD5_CTX) and the digest's lowercase hex form; the
// library ships md5/scalar.hpp, which these routines check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "md5/digest.hpp"

namespace zorvane::md5 {

// Running state of one digest, laid out as the RFC's reference code has it.
struct MD5_CTX {
    std::uint32_t state[4];   // chaining words A, B, C, D
    std::uint32_t count[2];   // message length in bits mod 2^64, low word first
    std::uint8_t buffer[64];  // bytes of the block not yet complete
};

void MD5Init(MD5_CTX* context) noexcept;
// Adds `length` bytes; one call takes at most 2^32 - 1 bytes, as in the RFC.
void MD5Update(MD5_CTX* context, const std::uint8_t* input, std::uint32_t length) noexcept;
// Writes the digest and leaves every byte of the context zero.
void MD5Final(std::uint8_t digest[16], MD5_CTX* context) noexcept;

// Digest of every byte of the string, zero bytes included. Strings longer than
// 2^32 - 1 bytes are fed in pieces, so no length is truncated.
Md5Digest DigestOfText(std::string_view text) noexcept;

// 32 characters from "0123456789abcdef", high nibble first.
std::string DigestToLowerHex(const Md5Digest& digest);

}  // namespace zorvane::md5

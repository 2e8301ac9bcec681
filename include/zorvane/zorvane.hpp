// Zorvane C++ API.
//
// Legacy formats only: MD5 digests and single-DES ECB cipher text as existing
// systems store them. Neither algorithm is fit for a new security design.
//
// Every argument is a byte string: zero bytes and bytes 0x80..0xFF are ordinary
// bytes, and no character set is applied. All functions are safe to call from
// many threads at once; they keep no state between calls.
//
// Errors:
//   zorvane::Exception   input that cannot be processed; what() is exactly
//                        "Error: not a Hex String" or
//                        "Error: the last char is NULL char."
//   std::bad_alloc       memory exhausted, or a result too large to represent
#pragma once

// std::string_view in the interface: C++17 at least.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "zorvane.hpp needs C++17 or later (-std=c++17); C programs include zorvane.h"
#endif

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zorvane/export.h>

namespace zorvane {

class ZORVANE_API Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MD5 (RFC 1321) of every byte of `text`, as 32 lowercase hex digits.
ZORVANE_API std::string MD5PrintString(std::string_view text);

// DES-ECB (FIPS 46-3) of `text` zero-padded to a multiple of 8 bytes, under the
// key block (`key` zero-padded to 8 bytes, then its first 8 bytes), as uppercase
// hex, 16 digits per block. An empty text gives an empty string. Throws
// Exception("Error: the last char is NULL char.") when the text ends in a zero
// byte, since decryption could not give that byte back.
ZORVANE_API std::string EncryStrHex(std::string_view text, std::string_view key);

// Inverse of EncryStrHex. Hex digits of either case; an odd last character is
// ignored, as is a trailing partial block; every zero byte at the end of the
// deciphered bytes is removed, zero bytes before that are kept. Throws
// Exception("Error: not a Hex String") at the first paired character that is not
// a hex digit, before the key is used. A wrong key is not detected.
ZORVANE_API std::string DecryStrHex(std::string_view hex, std::string_view key);

// One key prepared for many texts: the round keys are built once, in the
// constructor, and wiped by the destructor. Results are those of EncryStrHex
// and DecryStrHex under the same key. One object may serve several threads.
// A moved-from TextCipher holds no key: EncryptHex and DecryptHex on it throw
// std::logic_error("TextCipher used after move"); it may be assigned to or
// destroyed.
class ZORVANE_API TextCipher {
public:
    explicit TextCipher(std::string_view key);
    ~TextCipher();
    TextCipher(TextCipher&&) noexcept;
    TextCipher& operator=(TextCipher&&) noexcept;

    std::string EncryptHex(std::string_view text) const;
    std::string DecryptHex(std::string_view hex) const;

private:
    struct Schedule;
    std::unique_ptr<Schedule> schedule_;
};

}  // namespace zorvane

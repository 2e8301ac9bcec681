// Ships. The two hex text services over the table-driven and bitsliced DES.
// Each writes its result once, into memory of exactly the result's size that
// it asks of the caller's Output, and needs no other heap memory: the text
// passes through a small stack buffer straight into the hex result, and
// decryption converts the hex into the result and deciphers it there. A
// failure is the returned status; nothing here throws.
#pragma once

#include <cstddef>
#include <string_view>

#include "Des/table_des.hpp"
#include "common/output.hpp"
#include "common/status.hpp"

namespace zorvane::Des::text {

// The key of one call, in whichever form the caller holds it. A service
// reads it (and measures a terminated one) only at the point its comment
// states.
class Key {
public:
    // A text key of known length: zero-padded to 8 bytes, then its first 8.
    static Key Text(std::string_view key) noexcept { return Key(key.data(), key.size(), false, nullptr); }
    // The same, read up to its first zero byte; a null address is the empty key.
    static Key Terminated(const char* key) noexcept { return Key(key, 0, true, nullptr); }
    // Round keys built beforehand, which the caller keeps and wipes.
    static Key Rounds(const table_des::Schedule& schedule) noexcept { return Key(nullptr, 0, false, &schedule); }

private:
    Key(const char* text, std::size_t size, bool terminated, const table_des::Schedule* rounds) noexcept
        : text_(text), size_(size), terminated_(terminated), rounds_(rounds) {}
    friend class KeyReader;
    const char* text_;
    std::size_t size_;
    bool terminated_;
    const table_des::Schedule* rounds_;
};

// Uppercase hex of the zero-padded text, 16 digits per block. A text that ends
// in a zero byte fails with LastCharNull before the key is read; an empty
// text gives an empty result.
common::Status EncryptHex(std::string_view text, const Key& key, common::Output& out) noexcept;

// The inverse. First every pair of characters is converted to cipher bytes,
// those of a trailing partial block too (then dropped); an odd last character
// is never read. A pair with a character that is no hex digit fails with
// NotHex. Only when every pair has converted is the key read; it is not even
// measured before, since a host may pass a key that cannot be read until the
// hex is known to be good. Then the whole blocks are deciphered in place and
// every zero byte at their end is dropped.
common::Status DecryptHex(std::string_view hex, const Key& key, common::Output& out) noexcept;

}  // namespace zorvane::Des::text

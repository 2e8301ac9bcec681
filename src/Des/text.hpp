// Ships. The two hex text services over the table-driven and bitsliced DES, with no
// heap buffer beyond the result: the text passes through a small stack buffer
// straight into the hex result, and decryption works in place in the result.
#pragma once

#include <string>
#include <string_view>

#include "Des/table_des.hpp"

namespace zorvane::Des::text {

// Uppercase hex of the zero-padded text under the schedule. Throws
// Exception("Error: the last char is NULL char.") for a text that ends in a
// zero byte.
std::string EncryptToHex(std::string_view text, const Des::table_des::Schedule& schedule);
// The same under a text key; a text ending in a zero byte is refused before
// any round key is built.
std::string EncryptToHex(std::string_view text, std::string_view key);

// The cipher bytes of the whole blocks of a hex text; every paired character
// is checked, those of a trailing partial block too, and an odd last
// character is never read. Throws Exception("Error: not a Hex String").
std::string HexToCipherBlocks(std::string_view hex);

// Deciphers the blocks in place and drops every zero byte at the end.
void DecryptInPlace(std::string& blocks, const Des::table_des::Schedule& schedule) noexcept;

// The same under a text key, whose round keys are wiped when done. Callers
// convert the hex text first: the key is read only here.
void DecryptInPlace(std::string& blocks, std::string_view key) noexcept;

}  // namespace zorvane::Des::text

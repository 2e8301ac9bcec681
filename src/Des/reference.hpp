// Reference: tests only. Module Des as FIPS 46-3 reads it, one bit at a time,
// and the steps of the two hex text services on it (padding, hex, the zero
// bytes dropped at the end), written out plainly. The tests and fuzz targets
// check the shipping code (Des/blocks, table_des, bitslice, text) against
// these routines; no library links them.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorvane::Des {

using DesBlock = std::array<std::uint8_t, 8>;     // bit 1 = MSB of byte 0
using DesRoundKey = std::array<std::uint8_t, 6>;  // 48 bits, same numbering

// The sixteen round keys of one key, K1 first; the destructor wipes them.
struct DesSubkeyTable {
    std::array<DesRoundKey, 16> key{};
    DesSubkeyTable() = default;
    DesSubkeyTable(const DesSubkeyTable&) = delete;
    DesSubkeyTable& operator=(const DesSubkeyTable&) = delete;
    ~DesSubkeyTable();
};

// What the text steps below throw for input they refuse; what() is the
// service's own message. Its own type, so that this module needs no frame.
struct ReferenceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum DesBlockMode : std::uint8_t { DesEncrypt = 0, DesDecrypt = 1 };

// Key schedule: fills all sixteen entries from the 8 key bytes; the parity
// bits (the low bit of each byte) are never read.
void DesBuildSubkeys(DesBlock key, DesSubkeyTable& table) noexcept;

// One block. `input` is taken by value, so `output` may name the same array.
void DesCryptBlock(DesBlockMode mode, DesBlock input, DesBlock& output,
                   const DesSubkeyTable& table) noexcept;

// The key padded with zero bytes to 8 bytes, then its first 8 bytes.
DesBlock DesKeyBlock(std::string_view key) noexcept;

// Zero-pads the text to whole blocks and enciphers them in ECB mode. Throws
// ReferenceError("Error: the last char is NULL char.") for a text ending in a zero
// byte, before any round key is built.
std::string EncryptTextBlocks(std::string_view text, std::string_view key);

// Two uppercase hex digits per byte, high nibble first.
std::string CipherToUpperHex(std::string_view cipher);

// Value 0..255 of two hex digits (either case); throws
// ReferenceError("Error: not a Hex String") at the first character that is not one.
int HexPairToByte(std::string_view pair);

// One byte per pair of characters; an odd last character is never examined.
std::string HexToCipherBytes(std::string_view hex);

// Deciphers the whole blocks (a partial trailing block is ignored) and drops
// every zero byte at the end of the result. Refuses nothing.
std::string DecryptTextBlocks(std::string_view cipher, std::string_view key);


}  // namespace zorvane::Des

// Ships. Hex text: encoding a byte run as digits and decoding digit pairs back, a
// vector of 16 bytes at a time where the CPU allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::common::hex {

// Two digits per byte, high nibble first: "0123456789ABCDEF" or lowercase.
void EncodeUpper(const std::uint8_t* in, std::size_t n, char* out) noexcept;
void EncodeLower(const std::uint8_t* in, std::size_t n, char* out) noexcept;

// Reads 2 * `pairs` characters and writes `pairs` bytes. Digits of either
// case; returns false when any of the characters is not a hex digit (the
// bytes written are then meaningless).
bool Decode(const char* in, std::size_t pairs, std::uint8_t* out) noexcept;

// The vector code Decode may use, widest last; Widest() is this CPU's (none
// of it on a CPU without SSE2). The tests decode with each up to it.
enum class Vectors : unsigned char { None, Sse2, Avx2, Avx512 };
Vectors Widest() noexcept;
bool Decode(const char* in, std::size_t pairs, std::uint8_t* out, Vectors widest) noexcept;

// Reads 2 * `pairs` characters and writes the values of the first `bytes`
// pairs (bytes <= pairs): the whole blocks of a hex text, its other pairs
// checked but dropped. False when any of the characters is not a hex digit.
bool DecodeLeading(const char* in, std::size_t pairs, std::size_t bytes, std::uint8_t* out) noexcept;

// True when all `n` characters are hex digits.
bool AllDigits(const char* in, std::size_t n) noexcept;

// The index of the first of the `n` characters that is no hex digit; `n` when
// all are digits.
std::size_t FirstNonDigit(const char* in, std::size_t n) noexcept;

}  // namespace zorvane::common::hex

// Ships. The messages of the library, word for word as hosts see them; the one
// copy of each text.
#pragma once

namespace zorvane::common::messages {

inline constexpr char kNotHex[] = "Error: not a Hex String";
inline constexpr char kLastCharNull[] = "Error: the last char is NULL char.";
inline constexpr char kOutOfMemory[] = "Out of memory";
inline constexpr char kBufferTooSmall[] = "the output buffer is too small";
inline constexpr char kNotWholeBlocks[] = "the size is not a whole number of blocks";
inline constexpr char kInvalidArgument[] = "invalid argument";
// What zorvane_status_message gives for ZORVANE_OK and for a value that is no
// status, so that its answer can always be printed.
inline constexpr char kNoError[] = "no error";
inline constexpr char kUnknownStatus[] = "unknown status";

// The lines of zorvane_hex_problem (printf formats: position or count, and the
// byte as it is shown).
inline constexpr char kHexNotADigit[] = "byte %zu is %s, not a hex digit";
inline constexpr char kHexUnpairedDigit[] = "%zu hex digits: the last one is unpaired";
inline constexpr char kHexUnpairedByte[] = "%zu bytes: the last one is unpaired";
inline constexpr char kHexLoneDigit[] = "1 hex digit: it is unpaired";
inline constexpr char kHexLoneByte[] = "1 byte: it is unpaired";
inline constexpr char kHexPartialBlock[] = "%zu hex digits after the last whole block";
inline constexpr char kHexNoText[] = "no hex text: a null pointer with a size of %zu";

}  // namespace zorvane::common::messages

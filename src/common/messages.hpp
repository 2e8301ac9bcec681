// Ships. The error messages of the library, word for word as hosts see them.
#pragma once

namespace zorvane::common::messages {

inline constexpr char kNotHex[] = "Error: not a Hex String";
inline constexpr char kLastCharNull[] = "Error: the last char is NULL char.";
inline constexpr char kOutOfMemory[] = "Out of memory";

}  // namespace zorvane::common::messages

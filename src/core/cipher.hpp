// Ships. What a zorvane_cipher of <zorvane/core.h> holds, for the C++ API's
// TextCipher, which keeps one by value.
#pragma once

#include <cstddef>

#include "Des/table_des.hpp"

struct zorvane_cipher {
    zorvane::Des::table_des::Schedule schedule;
};

namespace zorvane::core {

// Builds the round keys of a key, as zorvane_cipher_new takes it.
void InitCipher(zorvane_cipher& cipher, const void* key, std::size_t key_size) noexcept;
// Zeroes the round keys.
void WipeCipher(zorvane_cipher& cipher) noexcept;

}  // namespace zorvane::core

// The global operator new and delete of a test executable, replaced (in
// replaced_new.cpp) by calls to two functions that the executable defines, so
// a test can count, refuse or keep every allocation the library makes.
#pragma once

#include <cstddef>

namespace zorvane::test {

// Defined by each test executable that links replaced_new.cpp. Allocate gives
// null to refuse; operator new then throws std::bad_alloc.
void* Allocate(std::size_t size, std::size_t alignment) noexcept;
void Release(void* block) noexcept;

// The underlying heap: blocks of malloc with a header that records their
// size, so a policy can look at a block's bytes before giving it back.
void* RawAllocate(std::size_t size, std::size_t alignment) noexcept;
std::size_t RawSize(const void* block) noexcept;
void RawFree(void* block) noexcept;

}  // namespace zorvane::test

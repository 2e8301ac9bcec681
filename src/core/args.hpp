// Ships. The argument rules that every function of <zorvane/core.h> applies,
// in the order the header states: null pointers, sizes that cannot be
// represented, capacity, overlap. Shared by the one-text, batch and stream
// calls so that each rule is written once.
#pragma once

#include <zorvane/core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/status.hpp"

namespace zorvane::core {

inline zorvane_status Report(common::Status status) noexcept { return static_cast<zorvane_status>(status); }

// A pointer and size that make a byte string (or an array of `size`
// entries): false for a null pointer with a nonzero size.
inline bool Valid(const void* p, std::size_t size) noexcept { return p != nullptr || size == 0; }

inline std::string_view Bytes(const void* p, std::size_t size) noexcept {
    return size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(p), size);
}

inline void SetSize(std::size_t* out_size, std::size_t size) noexcept {
    if (out_size != nullptr) {
        *out_size = size;
    }
}

// Whether the `an` bytes at `a` and the `bn` bytes at `b` share a byte. The
// addresses are compared as integers: the two may belong to unrelated
// objects. A range that would pass the end of the address space ends there.
inline bool Overlap(const void* a, std::size_t an, const void* b, std::size_t bn) noexcept {
    if (an == 0 || bn == 0 || a == nullptr || b == nullptr) {
        return false;
    }
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t xEnd = an > UINTPTR_MAX - x ? UINTPTR_MAX : x + an;
    const std::uintptr_t yEnd = bn > UINTPTR_MAX - y ? UINTPTR_MAX : y + bn;
    return x < yEnd && y < xEnd;
}

// A byte range of the caller's, for the overlap rule.
struct Range {
    const void* at;
    std::size_t size;
};

// Whether any output range meets an input range or another output range.
template <std::size_t kOut, std::size_t kIn>
bool AnyOverlap(const Range (&outputs)[kOut], const Range (&inputs)[kIn]) noexcept {
    for (std::size_t i = 0; i < kOut; ++i) {
        for (const Range& in : inputs) {
            if (Overlap(outputs[i].at, outputs[i].size, in.at, in.size)) return true;
        }
        for (std::size_t j = i + 1; j < kOut; ++j) {
            if (Overlap(outputs[i].at, outputs[i].size, outputs[j].at, outputs[j].size)) return true;
        }
    }
    return false;
}

// The bytes that `count` entries of T take, saturated: only for the overlap
// rule, where an array that large overlaps everything after it anyway.
template <class T>
std::size_t ArrayBytes(std::size_t count) noexcept {
    return count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T);
}

// The marker of a ready state (zorvane_md5_state, the streams): set by init,
// zeroed by final and by every wipe, so that a finished or never readied
// state is refused.
inline constexpr unsigned int kReady = 0x5A52564Eu;

}  // namespace zorvane::core

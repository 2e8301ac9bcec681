// Ships. Where a service writes its result: the boundary that called it owns
// the memory (a std::string of the C++ API, a frame's reusable result block),
// so the modules never allocate and never learn how a boundary fails.
#pragma once

#include <cstddef>

namespace zorvane::common {

class Output {
public:
    // Memory for exactly `n` bytes of result, asked for at most once per call
    // and only for a result that is not empty; null when there is none (the
    // service then fails with Status::OutOfMemory). The bytes are the
    // caller's to overwrite.
    virtual char* Reserve(std::size_t n) noexcept = 0;
    // Shortens the reserved result to its first `n` bytes.
    virtual void Trim(std::size_t n) noexcept = 0;

protected:
    Output() = default;
    Output(const Output&) = default;
    Output& operator=(const Output&) = default;
    ~Output() = default;
};

}  // namespace zorvane::common

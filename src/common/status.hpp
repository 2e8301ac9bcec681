// Ships. How a call of the library ends: every failure is one of these values,
// returned, never thrown. The values are those of zorvane_status in
// <zorvane/core.h>; each frame turns one into its own kind of report and takes
// the text from Message() below.
#pragma once

#include "common/messages.hpp"

namespace zorvane::common {

enum class Status : unsigned char {
    Ok = 0,
    NotHex = 1,          // a paired character of a hex text is no hex digit
    LastCharNull = 2,    // a text to encrypt ends in a zero byte
    OutOfMemory = 3,     // no memory for the result, or a size no memory can hold
    BufferTooSmall = 4,  // a caller's buffer is smaller than the size functions give
    NotWholeBlocks = 5,  // a block call's size is no multiple of the block
    InvalidArgument = 6, // a null pointer where one is needed
};

// The message of a failure, in static storage; null for Ok. The one place a
// status becomes text, so no status can come out as another's message.
constexpr const char* Message(Status status) noexcept {
    switch (status) {
        case Status::Ok:
            return nullptr;
        case Status::NotHex:
            return messages::kNotHex;
        case Status::LastCharNull:
            return messages::kLastCharNull;
        case Status::OutOfMemory:
            return messages::kOutOfMemory;
        case Status::BufferTooSmall:
            return messages::kBufferTooSmall;
        case Status::NotWholeBlocks:
            return messages::kNotWholeBlocks;
        case Status::InvalidArgument:
            return messages::kInvalidArgument;
    }
    return nullptr;  // no status: the caller passed a value outside the enumeration
}

}  // namespace zorvane::common

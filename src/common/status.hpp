// Ships. How a call of the library ends: every failure is one of these values,
// returned, never thrown. Each boundary turns it into its own kind of report
// (an exception of the C++ API, a null result and a message, a structured
// exception) and takes the text from Message() below.
#pragma once

#include "common/messages.hpp"

namespace zorvane::common {

enum class Status : unsigned char {
    Ok,
    NotHex,        // a paired character of a hex text is no hex digit
    LastCharNull,  // a text to encrypt ends in a zero byte
    OutOfMemory,   // no memory for the result, or a size no memory can hold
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
    }
    return messages::kOutOfMemory;  // unreachable: every enumerator is handled above
}

}  // namespace zorvane::common

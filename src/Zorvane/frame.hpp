// Ships. What every platform frame (the C library, the Windows DLL) shares:
// - an argument is a NUL-terminated text, read up to its first zero byte; a
//   null address is the empty text;
// - a result is NUL-terminated, belongs to the library and is never a null
//   address; an empty result is the address of a constant zero byte;
// - a failure is one of the library's messages, held in static storage, so
//   reporting it needs no memory.
// The platform file decides only where results live and how a failure leaves.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

#include "common/messages.hpp"

namespace zorvane::frame {

inline std::string_view Argument(const char* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// The three services as the exports run them. DecryptText reads the key only
// after every hex pair has converted.
std::string Md5Text(const char* text);
std::string EncryptText(const char* text, const char* key);
std::string DecryptText(const char* hex, const char* key);

// One thread's latest result.
class ResultSlot {
public:
    ResultSlot() = default;
    ResultSlot(const ResultSlot&) = delete;
    ResultSlot& operator=(const ResultSlot&) = delete;
    ~ResultSlot() { Release(); }

    // Wipes and frees the previous result (it may be a plain text).
    void Release() noexcept;
    // Keeps `result` and returns the address hosts receive.
    const char* HandBack(std::string&& result) noexcept;

private:
    std::string text_;
};

// The message constant for an Exception's text.
const char* StaticMessage(const char* what) noexcept;

// Runs one service: the result's address on success; on failure a null
// address with *message set. Nothing is thrown out of it, and no object of the
// call is alive when it returns.
template <class Service>
const char* Run(ResultSlot& slot, const char** message, Service&& service) noexcept {
    slot.Release();
    try {
        return slot.HandBack(service());
    } catch (const Exception& e) {
        *message = StaticMessage(e.what());
    } catch (const std::bad_alloc&) {
        *message = common::messages::kOutOfMemory;
    } catch (const std::length_error&) {  // a size the runtime cannot represent
        *message = common::messages::kOutOfMemory;
    }
    return nullptr;
}

}  // namespace zorvane::frame

// Ships. What every platform frame (the C library, the Windows DLL) shares:
// - an argument is a NUL-terminated text, read up to its first zero byte; a
//   null address is the empty text;
// - a result is NUL-terminated, belongs to the library and is never a null
//   address; an empty result is the address of a constant zero byte;
// - a failure is a null result and its status, which each platform frame
//   reports its own way (zorvane_status_message gives the text, in static
//   storage, so reporting it needs no memory).
// The services are the core API's (<zorvane/core.h>), written into the slot's
// block. Nothing here throws, out of memory included: the core reports a
// status and the result block is allocated by a function that returns null.
// The platform file decides only where a thread's slot lives and how a
// failure leaves the export.
#pragma once

#include <cstddef>

#include <zorvane/core.h>

namespace zorvane::frame {

// One thread's latest result: a block that the next call reuses when the
// new result fits well in it, and wipes first (it may hold a plain text).
class ResultSlot final {
public:
    ResultSlot() = default;
    ResultSlot(const ResultSlot&) = delete;
    ResultSlot& operator=(const ResultSlot&) = delete;
    ~ResultSlot() { Release(); }

    // Wipes and frees the block.
    void Release() noexcept;

    // For the services: the block for a result of at most `n` bytes and its
    // terminating zero (null when memory runs out); then the result's size.
    char* Reserve(std::size_t n) noexcept;
    void Trim(std::size_t n) noexcept;

    // A block taken out of the slot for the length of one call, then wiped
    // and freed.
    class HeldBlock {
    public:
        HeldBlock() = default;
        HeldBlock(char* block, std::size_t size) noexcept : block_(block), size_(size) {}
        HeldBlock(const HeldBlock&) = delete;
        HeldBlock& operator=(const HeldBlock&) = delete;
        ~HeldBlock();

    private:
        char* block_ = nullptr;
        std::size_t size_ = 0;
    };

    // Readies the slot for a call with these arguments and wipes the previous
    // result. An argument may point into that result (a host that passes one
    // call's result to the next): then the block is handed out intact, to
    // live until the call is done, and the call gets a fresh one.
    [[nodiscard]] HeldBlock Begin(const char* first, const char* second) noexcept;
    // Ends a call: the result's address, or for a failure a null address and
    // the block released.
    const char* Finish(zorvane_status status) noexcept;

private:
    bool Contains(const char* p) const noexcept;

    char* block_ = nullptr;
    std::size_t capacity_ = 0;  // bytes of the block
    std::size_t size_ = 0;      // bytes of the result, before its terminating zero
};

// The three services as the exports run them. Each sets `status` and returns
// the result's address, or a null address exactly when the status is not Ok.
// EncryptText reads the key before the text; DecryptText reads it only after
// every hex pair has converted, also for a text with no whole block.
// What a platform frame reports for a call's status: null for success, else
// the failure's text (static storage).
inline const char* FailureMessage(zorvane_status status) noexcept {
    return status == ZORVANE_OK ? nullptr : zorvane_status_message(status);
}

const char* Md5Text(ResultSlot& slot, const char* text, zorvane_status& status) noexcept;
const char* EncryptText(ResultSlot& slot, const char* text, const char* key, zorvane_status& status) noexcept;
const char* DecryptText(ResultSlot& slot, const char* hex, const char* key, zorvane_status& status) noexcept;

}  // namespace zorvane::frame

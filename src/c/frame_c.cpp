// The C interface of libzorvane.so. A failed call returns a null pointer and
// leaves its message for ZorvaneLastError(); both the latest result and the
// latest message belong to the calling thread, so threads never see each
// other's results and no lock is needed.
#include <zorvane/zorvane.h>

#include "frame/frame.hpp"

namespace {

thread_local zorvane::frame::ResultSlot tResult;
// Null after a successful call, else one of the static messages.
thread_local const char* tLastError = nullptr;

// Keeps the call's message (null after a success) and hands its result back.
const char* Report(const char* result, zorvane_status status) noexcept {
    tLastError = zorvane::frame::FailureMessage(status);
    return result;
}

}  // namespace

extern "C" {

ZORVANE_API const char* MD5PrintString(const char* text) {
    zorvane_status status;
    const char* result = zorvane::frame::Md5Text(tResult, text, status);
    return Report(result, status);
}

ZORVANE_API const char* EncryStrHex(const char* text, const char* key) {
    zorvane_status status;
    const char* result = zorvane::frame::EncryptText(tResult, text, key, status);
    return Report(result, status);
}

ZORVANE_API const char* DecryStrHex(const char* hex, const char* key) {
    zorvane_status status;
    const char* result = zorvane::frame::DecryptText(tResult, hex, key, status);
    return Report(result, status);
}

ZORVANE_API const char* ZorvaneLastError(void) { return tLastError; }

}  // extern "C"

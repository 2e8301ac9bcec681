// The C interface of libzorvane.so. A failed call returns a null pointer and
// leaves its message for ZorvaneLastError(); both the latest result and the
// latest message belong to the calling thread, so threads never see each
// other's results and no lock is needed.
#include <zorvane/zorvane.h>

#include "Zorvane/frame.hpp"

namespace {

thread_local zorvane::frame::ResultSlot tResult;
// Null after a successful call, else one of the static messages.
thread_local const char* tLastError = nullptr;

template <class Service>
const char* Call(Service&& service) noexcept {
    tLastError = nullptr;
    return zorvane::frame::Run(tResult, &tLastError, static_cast<Service&&>(service));
}

}  // namespace

extern "C" {

ZORVANE_API const char* MD5PrintString(const char* text) {
    return Call([=] { return zorvane::frame::Md5Text(text); });
}

ZORVANE_API const char* EncryStrHex(const char* text, const char* key) {
    return Call([=] { return zorvane::frame::EncryptText(text, key); });
}

ZORVANE_API const char* DecryStrHex(const char* hex, const char* key) {
    return Call([=] { return zorvane::frame::DecryptText(hex, key); });
}

ZORVANE_API const char* ZorvaneLastError(void) { return tLastError; }

}  // extern "C"

// GoogleTest's one-shot Notification on a Win32 event. GoogleTest builds it on
// std::mutex, which the win32 thread model runtime lacks; GoogleTest takes this
// one instead when GTEST_HAS_NOTIFICATION_ is set. Force-included.
#pragma once
#ifdef __cplusplus
#include <windows.h>

namespace testing::internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace testing::internal
#endif

// What a Ctrl+C must undo on Windows: the console control handler, and
// the state it reads, which the tool changes only while holding its lock.
#include "platform_windows.hpp"

#include <cstring>
#include <string>

namespace zorvane::cli::platform {

Shared gShared;

void GiveConsoleBack() noexcept {
    if (gShared.consoleInput != nullptr) {
        SetConsoleMode(gShared.consoleInput, gShared.consoleMode);
    }
    if (gShared.outputCodePage != 0) {
        SetConsoleOutputCP(gShared.outputCodePage);
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_LOGOFF_EVENT) {
        return FALSE;  // only a service sees it, and the run goes on
    }
    EnterCriticalSection(&gShared.lock);
    for (int i = 0; i < 2; ++i) {
        if (gShared.used[i]) {
            DeleteFileW(gShared.temporary[i]);  // open with FILE_SHARE_DELETE: gone when it closes
        }
    }
    GiveConsoleBack();
    // Ended as by the default handler, without running the rest of the
    // tool: nothing it would still do (a commit, a message) happens.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void AwaitInterrupt() {
    for (int i = 0; i < 100; ++i) {
        Holding([] {});  // blocks for good once the handler has begun
        Sleep(10);
    }
}

int RememberTemporaryFile(const std::wstring& path) {
    for (int i = 0; i < 2; ++i) {
        if (!gShared.used[i] && path.size() < kLongestPath) {
            std::memcpy(gShared.temporary[i], path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            gShared.used[i] = true;
            return i;
        }
    }
    return -1;
}

}  // namespace zorvane::cli::platform

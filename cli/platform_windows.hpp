// What the Windows files of the operating-system interface share
// (platform_windows_*.cpp): the conversions between the system's UTF-16
// and the tool's UTF-8, the system's errors as the tool words them, and
// what a Ctrl+C must undo. No other file of the tool includes it.
//
// Names and arguments are UTF-16 in the system and UTF-8 in the tool: the
// command line is read in its wide form (as wmain would get it), so that
// any file name can be given, whatever the ANSI code page; an unpaired
// surrogate, which a Windows name may hold, is carried as its own three
// bytes, so that every name converts back to itself. Records and keys in
// files and streams are bytes, untouched.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::cli::platform {

// --- text: UTF-16 as Windows holds it, and UTF-8 ---------------------------

template <class Put>
void ToUtf8(const wchar_t* text, std::size_t size, Put put) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            put(static_cast<char>(c));
        } else if (c < 0x800) {
            put(static_cast<char>(0xC0 | (c >> 6)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            put(static_cast<char>(0xE0 | (c >> 12)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (c >> 18)));
            put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::string Utf8(const wchar_t* text, std::size_t size);
std::string Utf8(const std::wstring& text);

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::wstring Wide(std::string_view text);

// --- errors ----------------------------------------------------------------

// The reason for a system error, as messages give it (platform_windows_text.cpp).
std::string Reason(DWORD error);
[[noreturn]] void Fail(const std::string& what, DWORD error);
// A failure to open `path`: a directory is named as one, as elsewhere.
[[noreturn]] void FailToOpen(const std::string& what, const std::wstring& path, DWORD error);

inline HANDLE Native(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t Stored(HANDLE handle) noexcept { return reinterpret_cast<std::intptr_t>(handle); }

inline bool IsConsole(HANDLE handle) noexcept {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// --- what a Ctrl+C must undo -------------------------------------------------

// A console control event (Ctrl+C, Ctrl+Break, the console window closed,
// shutdown) runs its handler on a thread of its own while the tool goes on.
// The handler takes this lock and never gives it back: it removes the
// unfinished output files, gives the console its echo and code page back and
// ends the process; the tool's own changes to what it must undo are made
// holding the lock, so the handler never sees half of one, and a change
// that comes after the handler started waits for the end.
// Plain arrays, which no destructor takes away from a handler that comes
// while the process exits.
constexpr std::size_t kLongestPath = 32768;  // in UTF-16 units, with the zero after it
struct Shared {
    Shared() noexcept { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    bool used[2] = {false, false};
    wchar_t temporary[2][kLongestPath] = {};
    HANDLE consoleInput = nullptr;  // while echo is off
    DWORD consoleMode = 0;
    UINT outputCodePage = 0;  // to give back, when the tool changed it
};
extern Shared gShared;

template <class Change>
void Holding(Change change) {
    struct Lock {
        Lock() noexcept { EnterCriticalSection(&gShared.lock); }
        ~Lock() { LeaveCriticalSection(&gShared.lock); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    } lock;
    change();
}

void GiveConsoleBack() noexcept;
BOOL WINAPI OnConsoleEvent(DWORD event);

// After a console read that Ctrl+C cut short: the handler is on its way
// and ends the process. When it does not come within a second (the parent
// made the process ignore Ctrl+C), the read is made again.
void AwaitInterrupt();

// The slot of a temporary file, or -1 when there is none (it is then
// removed on every ordinary end of the run, but not on Ctrl+C).
int RememberTemporaryFile(const std::wstring& path);

}  // namespace zorvane::cli::platform

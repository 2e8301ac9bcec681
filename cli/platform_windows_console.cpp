// The console on Windows: a key typed without echo.
#include "platform_windows.hpp"

#include <memory>
#include <string>

#include "errors.hpp"
#include "platform.hpp"

namespace zorvane::cli::platform {

std::unique_ptr<Terminal> Terminal::Open() {
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!IsConsole(input)) {
        CloseHandle(input);
        return nullptr;
    }
    return std::unique_ptr<Terminal>(new Terminal(Stored(input)));
}

Terminal::~Terminal() { CloseHandle(Native(handle_)); }

void Terminal::Say(const char* text) {
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        Fail("cannot write the terminal", GetLastError());
    }
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(output);
    if (ok == 0) {
        Fail("cannot write the terminal", error);
    }
}

void Terminal::ReadSecretLine(const char* prompt, Buffer& line, std::size_t limit) {
    const HANDLE input = Native(handle_);
    DWORD mode = 0;
    const bool hide = GetConsoleMode(input, &mode) != 0;
    if (hide) {
        Holding([&] {
            gShared.consoleInput = input;
            gShared.consoleMode = mode;
            SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
        });
    }
    // The prompt once the echo is off: what is typed after it is never shown.
    Say(prompt);
    // UTF-16 as the console gives it, kept in a buffer that is wiped; a
    // line longer than the limit is read to its end and dropped. Each
    // character of the line is at least one byte of UTF-8.
    Buffer typed;
    bool tooLong = false;
    DWORD error = NO_ERROR;
    wchar_t chunk[64];
    for (bool done = false; !done;) {
        DWORD got = 0;
        SetLastError(NO_ERROR);
        if (ReadConsoleW(input, chunk, 64, &got, nullptr) == 0 || got == 0) {
            error = GetLastError();
            if (error == ERROR_OPERATION_ABORTED) {
                AwaitInterrupt();  // Ctrl+C: the handler ends the run
                error = NO_ERROR;
                continue;
            }
            break;
        }
        for (DWORD i = 0; i < got && !done; ++i) {
            if (chunk[i] == L'\n') {
                done = true;
            } else if (chunk[i] == L'\r') {
                // The line ends "\r\n"; a carriage return goes with it.
            } else if (typed.Size() / sizeof(wchar_t) < limit) {
                typed.Append(reinterpret_cast<const char*>(&chunk[i]), sizeof(wchar_t));
            } else {
                tooLong = true;
            }
        }
        zorvane_wipe(chunk, sizeof chunk);
    }
    if (hide) {
        Holding([&] {
            SetConsoleMode(input, mode);
            gShared.consoleInput = nullptr;
        });
        Say("\n");  // the newline that was typed was not echoed
    }
    line.Clear();
    if (error != NO_ERROR) {
        typed.Wipe();
        Fail("cannot read the terminal", error);
    }
    std::size_t size = 0;
    ToUtf8(reinterpret_cast<const wchar_t*>(typed.Data()), typed.Size() / sizeof(wchar_t), [&](char) { ++size; });
    if (tooLong || size > limit) {
        typed.Wipe();
        throw IoError("the key typed is longer than " + std::to_string(limit) + " bytes");
    }
    line.Reserve(size);
    ToUtf8(reinterpret_cast<const wchar_t*>(typed.Data()), typed.Size() / sizeof(wchar_t),
           [&](char c) { line.Append(c); });
    typed.Wipe();
}

}  // namespace zorvane::cli::platform

// The operating-system interface of zorvane on Windows.
//
// Names and arguments are UTF-16 in the system and UTF-8 in the tool: the
// command line is read in its wide form (as wmain would get it), so that
// any file name can be given, whatever the ANSI code page; an unpaired
// surrogate, which a Windows name may hold, is carried as its own three
// bytes, so that every name converts back to itself. Records and keys in
// files and streams are bytes, untouched.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform.hpp"

namespace zorvane::cli::platform {
namespace {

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

std::string Utf8(const wchar_t* text, std::size_t size) {
    std::string out;
    out.reserve(size);
    ToUtf8(text, size, [&](char c) { out.push_back(c); });
    return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::wstring Wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
        const std::uint8_t lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                                         : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        if (length == 0 || (length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        if (c < 0x10000) {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        i += length;
    }
    return out;
}

// --- errors ----------------------------------------------------------------

// The reasons a user meets most, in the words the tool gives on every
// system, so that messages (and scripts that read them) are the same; the
// system's own text for the others.
std::string Reason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return "Broken pipe";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = size != 0 ? Utf8(text, size) : "";
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    if (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

[[noreturn]] void Fail(const std::string& what, DWORD error) { throw IoError(what + ": " + Reason(error)); }

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failure to open `path`: a directory is named as one, as elsewhere.
[[noreturn]] void FailToOpen(const std::string& what, const std::wstring& path, DWORD error) {
    if (error == ERROR_ACCESS_DENIED && IsDirectory(path)) {
        throw IoError(what + ": Is a directory");
    }
    Fail(what, error);
}

HANDLE Native(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) noexcept { return reinterpret_cast<std::intptr_t>(handle); }

bool IsConsole(HANDLE handle) noexcept {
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
Shared gShared;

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

// After a console read that Ctrl+C cut short: the handler is on its way
// and ends the process. When it does not come within a second (the parent
// made the process ignore Ctrl+C), the read is made again.
void AwaitInterrupt() {
    for (int i = 0; i < 100; ++i) {
        Holding([] {});  // blocks for good once the handler has begun
        Sleep(10);
    }
}

// The slot of a temporary file, or -1 when there is none (it is then
// removed on every ordinary end of the run, but not on Ctrl+C).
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

// --- the command line ----------------------------------------------------------

// Where each argument stands in a command line, split by the rules of the
// Microsoft C runtime: arguments are separated by spaces and tabs; quotes
// group; 2n backslashes before a quote are n backslashes and the quote
// groups, 2n+1 are n and a literal quote; inside quotes "" is a literal
// quote; backslashes elsewhere are literal. The program name only ends at
// a quote it began with, or at a space or tab.
struct Span {
    std::size_t begin;
    std::size_t end;
};

template <class Char>
std::vector<Span> SplitCommandLine(const Char* line, std::vector<std::basic_string<Char>>* values) {
    std::vector<Span> spans;
    std::basic_string<Char> value;
    const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
    std::size_t i = 0;
    if (line[0] == Char('"')) {
        for (i = 1; line[i] != Char(0) && line[i] != Char('"'); ++i) {
            value.push_back(line[i]);
        }
        if (line[i] == Char('"')) {
            ++i;
        }
    } else {
        for (; line[i] != Char(0) && !blank(line[i]); ++i) {
            value.push_back(line[i]);
        }
    }
    spans.push_back({0, i});
    if (values != nullptr) {
        values->push_back(value);
    }
    for (;;) {
        while (blank(line[i])) {
            ++i;
        }
        if (line[i] == Char(0)) {
            return spans;
        }
        const std::size_t begin = i;
        value.clear();
        bool quoted = false;
        while (line[i] != Char(0) && (quoted || !blank(line[i]))) {
            if (line[i] == Char('\\')) {
                std::size_t slashes = 0;
                for (; line[i] == Char('\\'); ++i) {
                    ++slashes;
                }
                if (line[i] == Char('"')) {
                    value.append(slashes / 2, Char('\\'));
                    if (slashes % 2 == 1) {
                        value.push_back(Char('"'));
                        ++i;
                    }
                } else {
                    value.append(slashes, Char('\\'));
                }
            } else if (line[i] == Char('"')) {
                if (quoted && line[i + 1] == Char('"')) {
                    value.push_back(Char('"'));
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                value.push_back(line[i++]);
            }
        }
        spans.push_back({begin, i});
        if (values != nullptr) {
            values->push_back(value);
        }
    }
}

// The arguments as the tool reads them, and what is needed to wipe one
// from every copy of the command line that the process holds: the system's
// (which other programs of the user read), the ANSI one, and the C
// runtime's.
struct Arguments {
    std::vector<std::string> utf8;
    std::vector<char*> pointers;  // into utf8, with a null after the last
    std::vector<Span> spans;      // in GetCommandLineW()
    int ansiCount = 0;
    char** ansi = nullptr;  // main()'s own
};
Arguments gArguments;

// Overwrites with spaces the argument at `span` of a command line, or only
// what follows its first '=' when `tail` is set (--key=KEY).
template <class Char>
void BlankSpan(Char* line, Span span, bool tail) {
    std::size_t from = span.begin;
    if (tail) {
        while (from < span.end && line[from] != Char('=')) {
            ++from;
        }
        ++from;
    }
    for (std::size_t i = from; i < span.end; ++i) {
        line[i] = Char(' ');
    }
}

template <class Char>
void BlankArgument(Char* line, std::size_t index, bool tail) {
    if (line == nullptr) {
        return;
    }
    const std::vector<Span> spans = SplitCommandLine<Char>(line, nullptr);
    if (index < spans.size()) {
        BlankSpan(line, spans[index], tail);
    }
}

template <class Char>
void BlankString(Char* text, bool tail) {
    if (text == nullptr) {
        return;
    }
    std::size_t size = 0;
    while (text[size] != Char(0)) {
        ++size;
    }
    BlankSpan(text, Span{0, size}, tail);
}

template <class T>
T* RuntimeVariable(const char* name) {
    const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    return runtime == nullptr ? nullptr : reinterpret_cast<T*>(reinterpret_cast<void*>(GetProcAddress(runtime, name)));
}

// A path as its directory part (as given, with its separator) and its name.
struct PathParts {
    std::wstring directory;  // "" for the working directory, "C:" for that drive's
    std::wstring name;
};

PathParts Split(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
        return {path.substr(0, separator + 1), path.substr(separator + 1)};
    }
    if (path.size() >= 2 && path[1] == L':') {
        return {path.substr(0, 2), path.substr(2)};
    }
    return {L"", path};
}

// The directory as messages show it: without the "\\?\" prefix of a final
// path and without a trailing separator (unless it is a root).
std::string ShownDirectory(std::wstring directory) {
    if (directory.empty()) {
        return ".";
    }
    if (directory.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        directory = L"\\\\" + directory.substr(8);
    } else if (directory.rfind(L"\\\\?\\", 0) == 0) {
        directory = directory.substr(4);
    }
    const bool root = directory.size() == 1 || (directory.size() == 3 && directory[1] == L':');
    if (!root && (directory.back() == L'\\' || directory.back() == L'/')) {
        directory.pop_back();
    }
    return Utf8(directory);
}

// Six letters or digits that no other run is likely to pick at the same time.
std::wstring UniqueSuffix() {
    static LONG counter = 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^
                      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                      (static_cast<std::uint64_t>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15u);
    // SplitMix64's finaliser, so that close inputs give unrelated names.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        suffix.push_back(kLetters[x % 62]);
        x /= 62;
    }
    return suffix;
}

// The 128-bit file id of Windows 8 and later (FILE_ID_INFO, class 18).
struct FileIdInformation {
    ULONGLONG volumeSerialNumber;
    BYTE fileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// A file's volume serial number and file index. ReFS gives 128-bit ids,
// of which the 64-bit index is not unique: there the whole id counts,
// folded into 64 bits (a file system without 128-bit ids gives nothing in
// the upper half).
FileId IdOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return {};
    }
    FileId id;
    id.known = true;
    id.regular = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FileIdInformation wide{};
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &wide, sizeof wide) != 0) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        for (int i = 7; i >= 0; --i) {
            low = (low << 8) | wide.fileId[i];
            high = (high << 8) | wide.fileId[8 + i];
        }
        if (high != 0) {
            id.index = low ^ (high * 0x9E3779B97F4A7C15u);
        }
    }
    return id;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A standard handle that is missing, or names nothing.
bool IsMissing(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

}  // namespace

void File::Release() noexcept {
    if (owned_) {
        CloseHandle(Native(handle_));
    }
}

std::size_t File::Read(char* data, std::size_t size) {
    const HANDLE handle = Native(handle_);
    const DWORD wanted = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    for (;;) {
        DWORD got = 0;
        SetLastError(NO_ERROR);
        if (ReadFile(handle, data, wanted, &got, nullptr) != 0) {
            // Ctrl+C at the console ends a read with nothing, as the end of
            // the input would; it is not one.
            if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED && IsConsole(handle)) {
                AwaitInterrupt();
                continue;
            }
            return got;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;  // the writer closed the pipe: the end of the input
        }
        if (error == ERROR_OPERATION_ABORTED && IsConsole(handle)) {
            AwaitInterrupt();
            continue;
        }
        Fail("cannot read " + name_, error);
    }
}

void File::WriteAll(const char* data, std::size_t size) {
    const HANDLE handle = Native(handle_);
    // A console takes a write of a few KiB at a time, and with some code
    // pages it counts characters where bytes were given: a write it accepts
    // is taken as whole.
    const bool console = IsConsole(handle);
    const std::size_t most = console ? 8192 : (1u << 30);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < most ? size : most);
        DWORD written = 0;
        if (WriteFile(handle, data, chunk, &written, nullptr) == 0) {
            Fail("cannot write " + name_, GetLastError());
        }
        if (console) {
            written = chunk;
        }
        if (written == 0) {
            Fail("cannot write " + name_, ERROR_WRITE_FAULT);
        }
        data += written;
        size -= written;
    }
}

FileId File::Id() const { return IdOf(Native(handle_)); }

bool File::IsTerminal() const noexcept { return IsConsole(Native(handle_)); }

std::uint64_t File::RegularSize() const noexcept {
    const FileId id = IdOf(Native(handle_));
    LARGE_INTEGER size{};
    if (!id.regular || GetFileSizeEx(Native(handle_), &size) == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Close() {
    if (owned_) {
        owned_ = false;
        const HANDLE handle = Native(handle_);
        handle_ = -1;
        if (CloseHandle(handle) == 0) {
            Fail("cannot write " + name_, GetLastError());
        }
    }
}

StandardStreams PrepareProcess(int& argc, char**& argv) {
    // Before any key is read: a crash ends the process without an error
    // dialog or the offer of a dump that would hold keys and plain texts.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    StandardStreams streams;
    // A standard handle that the parent did not give is the null device, for
    // the system and for the C runtime's descriptors 0 to 2 alike.
    static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE handle = GetStdHandle(kStandard[fd]);
        if (IsMissing(handle)) {
            const HANDLE null = CreateFileW(L"NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (null == INVALID_HANDLE_VALUE || SetStdHandle(kStandard[fd], null) == 0) {
                std::_Exit(kExitIo);  // not even a message could be shown safely
            }
            if (fd == 0) streams.inputWasOpen = false;
            if (fd == 1) streams.outputWasOpen = false;
        }
        const intptr_t runtime = _get_osfhandle(fd);
        if (runtime == -1 || runtime == -2 || IsMissing(reinterpret_cast<HANDLE>(runtime))) {
            HANDLE copy = nullptr;
            DuplicateHandle(GetCurrentProcess(), GetStdHandle(kStandard[fd]), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(copy), fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (opened != fd && (opened < 0 || _dup2(opened, fd) != 0 || _close(opened) != 0)) {
                std::_Exit(kExitIo);
            }
        }
        // Records and cipher texts pass byte for byte, and messages end
        // with "\n" as on every system.
        _setmode(fd, _O_BINARY);
    }

    // Every text the tool writes of its own (messages, the names in them, the
    // progress line) is UTF-8; so is a text or key given as an argument.
    if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {
        const UINT page = GetConsoleOutputCP();
        if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
            gShared.outputCodePage = page;
            std::atexit([] { Holding(GiveConsoleBack); });
        }
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    // The arguments from the command line as the system holds it (UTF-16),
    // not from main()'s, which the ANSI code page may have lost characters of.
    std::vector<std::wstring> values;
    gArguments.spans = SplitCommandLine<wchar_t>(GetCommandLineW(), &values);
    for (const std::wstring& value : values) {
        gArguments.utf8.push_back(Utf8(value));
    }
    for (std::string& value : gArguments.utf8) {
        gArguments.pointers.push_back(value.data());
    }
    gArguments.pointers.push_back(nullptr);
    gArguments.ansi = argv;
    gArguments.ansiCount = argc;
    argc = static_cast<int>(gArguments.utf8.size());
    argv = gArguments.pointers.data();
    return streams;
}

void ForgetArgument(char* bytes, std::size_t size) {
    zorvane_wipe(bytes, size);
    for (std::size_t index = 0; index < gArguments.utf8.size(); ++index) {
        std::string& argument = gArguments.utf8[index];
        if (bytes < argument.data() || bytes > argument.data() + argument.size()) {
            continue;
        }
        // The whole argument (--key KEY), or what follows "=" (--key=KEY).
        const bool tail = bytes != argument.data();
        wchar_t* line = GetCommandLineW();
        if (index < gArguments.spans.size()) {
            BlankSpan(line, gArguments.spans[index], tail);
        }
        char* ansiLine = GetCommandLineA();
        BlankArgument(ansiLine, index, tail);
        if (char** copy = RuntimeVariable<char*>("_acmdln"); copy != nullptr && *copy != ansiLine) {
            BlankArgument(*copy, index, tail);
        }
        if (wchar_t** copy = RuntimeVariable<wchar_t*>("_wcmdln"); copy != nullptr && *copy != line) {
            BlankArgument(*copy, index, tail);
        }
        if (index < static_cast<std::size_t>(gArguments.ansiCount)) {
            BlankString(gArguments.ansi[index], tail);
        }
        if (char*** runtimeArgv = RuntimeVariable<char**>("__argv");
            runtimeArgv != nullptr && *runtimeArgv != nullptr && *runtimeArgv != gArguments.ansi &&
            index < static_cast<std::size_t>(gArguments.ansiCount)) {
            BlankString((*runtimeArgv)[index], tail);
        }
        return;
    }
}

File StandardInput() { return File(Stored(GetStdHandle(STD_INPUT_HANDLE)), false, "standard input"); }
File StandardOutput() { return File(Stored(GetStdHandle(STD_OUTPUT_HANDLE)), false, "standard output"); }
File StandardError() { return File(Stored(GetStdHandle(STD_ERROR_HANDLE)), false, "standard error"); }

File OpenForReading(const std::string& path, std::string name, const char* failure) {
    const std::wstring wide = Wide(path);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailToOpen(std::string(failure) + " " + name, wide, GetLastError());
    }
    return File(Stored(handle), true, std::move(name));
}

FileId IdOfPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    // No access asked for: only the file's identity, links followed.
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const FileId id = IdOf(handle);
    CloseHandle(handle);
    return id;
}

struct OutputFile::State {
    File file;
    FileId existing;
    bool replaces = false;
    bool committed = false;
    std::string name;
    std::wstring target;     // the file to replace, links followed
    std::wstring temporary;  // the file written
    int slot = -1;
    DWORD attributes = 0;  // of the old file, to keep
    FileId directory;      // where the target is
    std::wstring base;     // its name there
};

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.name = "'" + path + "'";
    const std::wstring wide = Wide(path);
    s.target = wide;
    // The old file, opened to write as the replacement will: a file this
    // user may not write stays refused, as when it is written in place.
    const HANDLE old =
        CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (old != INVALID_HANDLE_VALUE) {
        s.existing = IdOf(old);
        // A device, a pipe or the console (NUL, CON, \\.\pipe\...) is written where it is.
        if (GetFileType(old) != FILE_TYPE_DISK) {
            s.file = File(Stored(old), true, s.name);
            return;
        }
        // The name a link leads to, so that the link keeps pointing to the new file.
        std::wstring final(MAX_PATH, L'\0');
        for (;;) {
            const DWORD size = GetFinalPathNameByHandleW(old, final.data(), static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (size == 0) {
                break;  // a file system that cannot name it: the name as given
            }
            if (size < final.size()) {
                final.resize(size);
                s.target = final;
                break;
            }
            final.resize(size);
        }
        // The new file is made with the old one's permissions, so that no
        // one may read it who could not read the old one, and gets its
        // hidden, system and not-indexed marks. Permissions that cannot be
        // read leave the new file those its directory gives.
        PACL dacl = nullptr;
        if (GetNamedSecurityInfoW(s.target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
            descriptor = nullptr;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(old, &info) != 0) {
            s.attributes =
                info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        }
        CloseHandle(old);
    } else {
        const DWORD error = GetLastError();
        // No file there yet (or no directory: then the temporary file says so).
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            FailToOpen("cannot open " + s.name, wide, error);
        }
    }
    s.replaces = true;
    const PathParts parts = Split(s.target);
    s.base = parts.name;
    {
        // The directory's identity: "" is the working directory, "C:" that drive's.
        std::wstring directory = parts.directory.empty() ? L"." : parts.directory;
        if (directory.size() == 2 && directory[1] == L':') {
            directory += L".";
        }
        const HANDLE handle = CreateFileW(directory.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            s.directory = IdOf(handle);
            CloseHandle(handle);
        }
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    HANDLE temporary = INVALID_HANDLE_VALUE;
    DWORD error = NO_ERROR;
    for (int attempt = 0; attempt < 100 && temporary == INVALID_HANDLE_VALUE; ++attempt) {
        const std::wstring name = parts.directory + L"." + parts.name + L"." + UniqueSuffix();
        // Made and remembered at once, so that a Ctrl+C right after removes it;
        // FILE_SHARE_DELETE lets the handler remove it while it is open.
        Holding([&] {
            temporary = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                    descriptor != nullptr ? &security : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
            error = GetLastError();
            if (temporary != INVALID_HANDLE_VALUE) {
                s.temporary = name;
                s.slot = RememberTemporaryFile(name);
            }
        });
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (temporary == INVALID_HANDLE_VALUE) {
        Fail("cannot create a temporary file in '" + ShownDirectory(parts.directory) + "' for " + s.name, error);
    }
    s.file = File(Stored(temporary), true, s.name);
}

OutputFile::~OutputFile() {
    State& s = *state_;
    if (s.replaces && !s.committed) {
        s.file = File();
        Holding([&] {
            DeleteFileW(s.temporary.c_str());
            if (s.slot >= 0) {
                gShared.used[s.slot] = false;
            }
        });
    }
}

File& OutputFile::Handle() noexcept { return state_->file; }
const FileId& OutputFile::Existing() const noexcept { return state_->existing; }
bool OutputFile::Replaces() const noexcept { return state_->replaces; }

bool OutputFile::SameName(const OutputFile& other) const noexcept {
    const State& a = *state_;
    const State& b = *other.state_;
    if (SameFile(a.existing, b.existing)) {
        return true;
    }
    // Names differ in letter case only: one file, as the file system sees them.
    return a.replaces && b.replaces && SameFile(a.directory, b.directory) &&
           CompareStringOrdinal(a.base.c_str(), -1, b.base.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void OutputFile::Commit() {
    State& s = *state_;
    if (!s.replaces) {
        s.file.Close();
        return;
    }
    // After a crash the name must hold the old file or the whole new one,
    // never a new file with nothing in it: the bytes reach the disk first.
    if (FlushFileBuffers(Native(s.file.NativeHandle())) == 0) {
        Fail("cannot write " + s.name, GetLastError());
    }
    s.file.Close();
    if (s.attributes != 0) {
        SetFileAttributesW(s.temporary.c_str(), s.attributes);
    }
    DWORD error = NO_ERROR;
    Holding([&] {
        if (MoveFileExW(s.temporary.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            s.committed = true;
            if (s.slot >= 0) {
                gShared.used[s.slot] = false;
            }
        } else {
            error = GetLastError();
        }
    });
    if (!s.committed) {
        Fail("cannot replace " + s.name, error);
    }
}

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

bool TakeEnvironmentVariable(const char* name, Buffer& value) {
    const std::wstring wideName = Wide(name);
    Buffer wide;
    DWORD size = 0;
    for (DWORD room = 64;;) {
        wide.Reserve(static_cast<std::size_t>(room) * sizeof(wchar_t));
        SetLastError(NO_ERROR);
        size = GetEnvironmentVariableW(wideName.c_str(), reinterpret_cast<wchar_t*>(wide.Data()), room);
        if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return false;
        }
        if (size < room) {
            break;
        }
        room = size;  // what it needs, its terminating zero included
    }
    wide.Resize(static_cast<std::size_t>(size) * sizeof(wchar_t));
    value.Clear();
    ToUtf8(reinterpret_cast<const wchar_t*>(wide.Data()), size, [&](char c) { value.Append(c); });
    wide.Wipe();
    // The process's environment block, which other programs of the user can
    // read: the value is overwritten where it stands, then removed. The C
    // runtime's copy is wiped and removed as well.
    if (size != 0) {
        const std::wstring filler(size, L'0');
        SetEnvironmentVariableW(wideName.c_str(), filler.c_str());
    }
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    if (char* text = std::getenv(name); text != nullptr) {
        zorvane_wipe(text, std::strlen(text));
    }
    const std::string removal = std::string(name) + "=";
    _putenv(removal.c_str());
    return true;
}

struct Monitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE conditions[kConditions] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT,
                                                  CONDITION_VARIABLE_INIT};
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;  // neither needs to be destroyed
void Monitor::Enter() noexcept { AcquireSRWLockExclusive(&state_->lock); }
void Monitor::Leave() noexcept { ReleaseSRWLockExclusive(&state_->lock); }
void Monitor::Wait(int condition) noexcept {
    SleepConditionVariableSRW(&state_->conditions[condition], &state_->lock, INFINITE, 0);
}
void Monitor::WakeOne(int condition) noexcept { WakeConditionVariable(&state_->conditions[condition]); }
void Monitor::WakeAll(int condition) noexcept { WakeAllConditionVariable(&state_->conditions[condition]); }

struct Thread::State {
    void (*run)(void*);
    void* argument;
    HANDLE thread = nullptr;
};

namespace {
DWORD WINAPI RunThread(LPVOID state) {
    auto* s = static_cast<Thread::State*>(state);
    s->run(s->argument);
    return 0;
}
}  // namespace

Thread::Thread(void (*run)(void*), void* argument) : state_(std::make_unique<State>()) {
    state_->run = run;
    state_->argument = argument;
    state_->thread = CreateThread(nullptr, 0, RunThread, state_.get(), 0, nullptr);
    if (state_->thread == nullptr) {
        throw std::bad_alloc();
    }
}

Thread::~Thread() { Join(); }

void Thread::Join() noexcept {
    if (state_ && state_->thread != nullptr) {
        WaitForSingleObject(state_->thread, INFINITE);
        CloseHandle(state_->thread);
        state_->thread = nullptr;
    }
}

unsigned UsableProcessors() noexcept {
    // The processors of the process's group (at most 64) that its affinity allows.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (; process != 0; process &= process - 1) {
            ++count;
        }
    }
    return count > 0 ? count : 1u;
}

}  // namespace zorvane::cli::platform

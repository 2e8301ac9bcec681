// The process on Windows: its start (the standard handles, the console's
// code page, the Ctrl+C handler, the arguments from the wide command line),
// the key wiped from every copy of the command line and from the
// environment, and the threads of a run.
#include "platform_windows.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "errors.hpp"
#include "platform.hpp"

namespace zorvane::cli::platform {
namespace {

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

// A standard handle that is missing, or names nothing.
bool IsMissing(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

}  // namespace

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

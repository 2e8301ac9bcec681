// Files on Windows: reading and writing through handles, their identity,
// and the output file that replaces the old one only when it is complete.
#include "platform_windows.hpp"

#include <aclapi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "errors.hpp"
#include "platform.hpp"

namespace zorvane::cli::platform {
namespace {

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

}  // namespace zorvane::cli::platform

// Every call that zorvane makes to the operating system, behind one small
// interface: files and their identity, the output that replaces a file only
// when it is complete, the standard streams, the terminal, the environment
// and signals. platform_posix.cpp implements it for Linux and other POSIX
// systems, the platform_windows_*.cpp files for Windows.
//
// Failures are thrown as IoError with a message that names the file, as
// "cannot read 'FILE': REASON"; running out of memory as std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "buffer.hpp"

namespace zorvane::cli::platform {

// What tells whether two names or two open files are one file: a device and
// an inode number, or a volume serial number and a file index.
struct FileId {
    bool known = false;
    bool regular = false;  // a regular file (not a device, a pipe, a terminal)
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

inline bool SameFile(const FileId& a, const FileId& b) noexcept {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// An open file, for reading or for writing, with the name messages give it
// ("standard input", or the path in quotes). Closes what it opened.
class File {
public:
    File() = default;
    File(std::intptr_t handle, bool owned, std::string name) noexcept
        : handle_(handle), owned_(owned), name_(std::move(name)) {}
    ~File() { Release(); }
    File(File&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), owned_(std::exchange(other.owned_, false)),
          name_(std::move(other.name_)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, -1);
            owned_ = std::exchange(other.owned_, false);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const noexcept { return handle_ != -1; }
    // The descriptor or handle itself, for the platform code.
    std::intptr_t NativeHandle() const noexcept { return handle_; }
    const std::string& Name() const noexcept { return name_; }

    // At most `size` bytes; 0 only at the end of the file.
    std::size_t Read(char* data, std::size_t size);
    void WriteAll(const char* data, std::size_t size);
    FileId Id() const;
    bool IsTerminal() const noexcept;
    // The size of a regular file; 0 for anything else.
    std::uint64_t RegularSize() const noexcept;
    // Closes a file that this process opened, reporting a late write error.
    void Close();

#if !defined(_WIN32)
    // For a record too long to hold (POSIX only). Where the next byte is
    // read or written; false for a file that has no place (a pipe, a terminal).
    bool Position(std::uint64_t& at) const noexcept;
    // Cuts the file at `size` bytes and goes on writing there.
    void CutBack(std::uint64_t size);
    // Up to `size` bytes from `offset`, the place for the next read unmoved;
    // 0 only at the end of the file.
    std::size_t ReadAt(char* data, std::size_t size, std::uint64_t offset);
    // The null device, which keeps nothing written to it.
    bool IsNullDevice() const noexcept;
    // Writes `size` bytes of this file from `offset` to `to` inside the
    // system (sendfile); false, with nothing written, where it cannot.
    bool SendTo(File& to, std::uint64_t offset, std::uint64_t size);
#endif

private:
    // Closes a file that this process opened, without a report (each
    // platform's own).
    void Release() noexcept;

    std::intptr_t handle_ = -1;
    bool owned_ = false;
    std::string name_;
};

// Which standard streams the process was started with. A closed one has
// been opened on the null device, so that no file the tool opens takes its
// place (a message would land in the data), but records are never read
// from or written to it.
struct StandardStreams {
    bool inputWasOpen = true;
    bool outputWasOpen = true;
};

// Called first thing, with main()'s arguments: keeps the process out of
// core files and crash dumps and out of reach of the user's other
// processes, makes sure the standard streams are open, sets them to carry
// bytes unchanged, and sets up the signal handling that removes unfinished
// output files and gives the terminal its echo back (a file size limit is
// left to be a write error: SIGXFSZ is ignored). Where the system holds the
// command line in another form than main() gets (Windows: UTF-16), the
// arguments are replaced by that command line's, in UTF-8.
StandardStreams PrepareProcess(int& argc, char**& argv);

// Wipes `size` bytes inside an argument (a key given on the command line),
// and the same argument in every copy of the command line that the
// process holds, which the system may show to other programs.
void ForgetArgument(char* bytes, std::size_t size);

File StandardInput();
File StandardOutput();
File StandardError();
// Messages name the file as `name`; a failure to open it reads
// "FAILURE NAME: REASON".
File OpenForReading(const std::string& path, std::string name, const char* failure = "cannot open");
// The file that `path` names, links followed; not known when there is none.
FileId IdOfPath(const std::string& path);

#if !defined(_WIN32)
// A file for reading and writing that has no name (O_TMPFILE, else one
// removed as soon as it is made), in TMPDIR or /tmp: gone when it is closed.
File UnnamedTemporaryFile();
#endif

// The file named by --output or --reject. A regular file (or a name where
// there is no file yet) is written to a new temporary file in the same
// directory as the file itself (the one a symbolic link points to), which
// replaces it on Commit(), keeping its mode and, for root, its owner. Where
// the system can, that file has no name until Commit() (Linux: O_TMPFILE),
// so that nothing is left of it however the run ends; else it is a hidden
// file that is removed on every end of the run that a handler can see.
// When an OutputFile is destroyed without Commit(), the old file stays as
// it was. Anything else (a device, a pipe) is opened and written directly.
class OutputFile {
public:
    // Throws IoError when the file cannot be written or the directory cannot
    // take the temporary file.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    File& Handle() noexcept;
    // The file there is now, before it is replaced; not known for a new name.
    const FileId& Existing() const noexcept;
    // Whether the file is replaced on Commit() (false for a device or a pipe).
    bool Replaces() const noexcept;
    // Whether the two name one file: the same file there is now, or the same
    // name in the same directory once links are followed (also for names
    // with no file yet).
    bool SameName(const OutputFile& other) const noexcept;
    // Puts every byte on disk, then moves the temporary file over the old one.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The controlling terminal, for a key typed without echo.
class Terminal {
public:
    // Null when the process has no controlling terminal.
    static std::unique_ptr<Terminal> Open();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Shows the prompt and reads one line without echo into `line`, without
    // its line ending. A line longer than `limit` bytes is read to its end
    // and refused (IoError).
    void ReadSecretLine(const char* prompt, Buffer& line, std::size_t limit);
    // Writes a line of text to the terminal.
    void Say(const char* text);

private:
    Terminal(std::intptr_t handle) noexcept : handle_(handle) {}
    std::intptr_t handle_;
};

// A lock with a few conditions, for the threads of a run: Wait(c) lets
// the lock go until condition c is woken, and holds it again when it returns.
class Monitor {
public:
    static constexpr int kConditions = 3;

    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void Enter() noexcept;
    void Leave() noexcept;
    void Wait(int condition) noexcept;
    void WakeOne(int condition) noexcept;
    void WakeAll(int condition) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A thread that runs run(argument); joined by Join() or when destroyed.
// Throws std::bad_alloc when the system has no room for another thread.
class Thread {
public:
    Thread(void (*run)(void*), void* argument);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Join() noexcept;

    struct State;  // the platform's own

private:
    std::unique_ptr<State> state_;
};

// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors() noexcept;

// Moves the value of an environment variable into `value` and removes the
// variable from the process, its old bytes wiped. False when it is not set.
bool TakeEnvironmentVariable(const char* name, Buffer& value);

}  // namespace zorvane::cli::platform

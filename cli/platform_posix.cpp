// The operating-system interface of zorvane on POSIX systems.
#include "platform.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "errors.hpp"

namespace zorvane::cli::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) { throw IoError(what + ": " + std::strerror(error)); }

int Descriptor(std::intptr_t handle) noexcept { return static_cast<int>(handle); }

FileId IdOf(const struct stat& st) noexcept {
    FileId id;
    id.known = true;
    id.regular = S_ISREG(st.st_mode);
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

// What a signal that ends the process must undo first: unfinished output
// files to remove, a terminal whose echo is off. The handler reads these
// only, and only slots marked in use; they change with the signals blocked.
struct Cleanup {
    volatile sig_atomic_t used = 0;
    char path[PATH_MAX + 64] = {};
};
Cleanup gTemporaryFiles[2];
volatile sig_atomic_t gTerminalFd = -1;
struct termios gTerminalMode;  // as the prompt found it
struct termios gQuietMode;     // the same without echo

// Every signal whose default action ends the process and that a handler
// can catch. SIGXFSZ is not among them: it is ignored, so that a file size
// limit is a write error, reported as one.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

extern "C" void OnEndingSignal(int signal) {
    const int saved = errno;
    for (const Cleanup& slot : gTemporaryFiles) {
        if (slot.used != 0) {
            ::unlink(slot.path);
        }
    }
    if (gTerminalFd >= 0) {
        ::tcsetattr(gTerminalFd, TCSAFLUSH, &gTerminalMode);
    }
    // Ended by the signal, as without this handler.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

// Ctrl-Z at the prompt: the terminal gets its echo back while the process
// is stopped, as the shell expects to find it, and loses it again when the
// process goes on (SIGCONT, which also comes after a SIGSTOP).
extern "C" void OnStop(int signal) {
    const int saved = errno;
    if (gTerminalFd >= 0) {
        ::tcsetattr(gTerminalFd, TCSANOW, &gTerminalMode);
    }
    struct sigaction own {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signal, &stop, &own);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    ::raise(signal);  // stops here until SIGCONT
    ::sigaction(signal, &own, nullptr);
    errno = saved;
}

extern "C" void OnContinue(int) {
    const int saved = errno;
    if (gTerminalFd >= 0) {
        ::tcsetattr(gTerminalFd, TCSAFLUSH, &gQuietMode);  // what was typed while stopped was shown: dropped
    }
    errno = saved;
}

// Runs `change` with the ending signals held back, so that the handler
// never sees half of it.
template <class Change>
void WithSignalsBlocked(Change change) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (int signal : kEndingSignals) {
        sigaddset(&block, signal);
    }
    ::sigprocmask(SIG_BLOCK, &block, &old);
    change();
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The slot of a temporary file, or -1 when its name does not fit (it is
// then removed on every ordinary end of the run, but not on a signal).
int RememberTemporaryFile(const std::string& path) {
    int found = -1;
    WithSignalsBlocked([&] {
        for (int i = 0; i < 2; ++i) {
            Cleanup& slot = gTemporaryFiles[i];
            if (slot.used == 0 && path.size() < sizeof slot.path) {
                std::memcpy(slot.path, path.c_str(), path.size() + 1);
                slot.used = 1;
                found = i;
                return;
            }
        }
    });
    return found;
}

void ForgetTemporaryFile(int slot) {
    if (slot >= 0) {
        WithSignalsBlocked([&] { gTemporaryFiles[slot].used = 0; });
    }
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name that a chain of symbolic links ends at (which may not exist yet).
std::string FollowLinks(const std::string& path, const std::string& name) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) {
                Fail("cannot open " + name, errno);
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        current = target.front() == '/' ? target : DirectoryOf(current) + "/" + target;
    }
    Fail("cannot open " + name, ELOOP);
}

}  // namespace

void File::Release() noexcept {
    if (owned_) {
        ::close(Descriptor(handle_));
    }
}

std::size_t File::Read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(Descriptor(handle_), data, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            Fail("cannot read " + name_, errno);
        }
    }
}

void File::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(Descriptor(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("cannot write " + name_, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

FileId File::Id() const {
    struct stat st {};
    if (::fstat(Descriptor(handle_), &st) != 0) {
        return {};
    }
    return IdOf(st);
}

bool File::IsTerminal() const noexcept { return ::isatty(Descriptor(handle_)) == 1; }

std::uint64_t File::RegularSize() const noexcept {
    struct stat st {};
    return ::fstat(Descriptor(handle_), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                                         : 0;
}

void File::Close() {
    if (owned_) {
        owned_ = false;
        const int fd = Descriptor(handle_);
        handle_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            Fail("cannot write " + name_, errno);
        }
    }
}

bool File::Position(std::uint64_t& at) const noexcept {
    const off_t offset = ::lseek(Descriptor(handle_), 0, SEEK_CUR);
    if (offset < 0) {
        return false;
    }
    at = static_cast<std::uint64_t>(offset);
    return true;
}

void File::CutBack(std::uint64_t size) {
    const int fd = Descriptor(handle_);
    int result = 0;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        Fail("cannot write " + name_, errno);
    }
}

std::size_t File::ReadAt(char* data, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(Descriptor(handle_), data, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            Fail("cannot read " + name_, errno);
        }
    }
}

bool File::IsNullDevice() const noexcept {
    struct stat own {};
    struct stat null {};
    return ::fstat(Descriptor(handle_), &own) == 0 && S_ISCHR(own.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && own.st_rdev == null.st_rdev;
}

bool File::SendTo(File& to, std::uint64_t offset, std::uint64_t size) {
#if defined(__linux__)
    bool first = true;
    while (size != 0) {
        off_t at = static_cast<off_t>(offset);
        const std::size_t want = size < (std::size_t{1} << 30) ? static_cast<std::size_t>(size) : std::size_t{1} << 30;
        const ssize_t n = ::sendfile(Descriptor(to.handle_), Descriptor(handle_), &at, want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (first && (errno == EINVAL || errno == ENOSYS)) {
                return false;
            }
            Fail("cannot write " + to.name_, errno);
        }
        if (n == 0) {
            Fail("cannot read " + name_, EIO);
        }
        first = false;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
#else
    (void)to;
    (void)offset;
    (void)size;
    return false;
#endif
}

File UnnamedTemporaryFile() {
    const char* variable = std::getenv("TMPDIR");
    const std::string directory = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    const std::string name = "a temporary file in '" + directory + "'";
#if defined(O_TMPFILE)
    const int unnamed = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return File(unnamed, true, name);
    }
#endif
    std::string path = directory + "/.zorvane-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot make " + name, errno);
    }
    ::unlink(path.c_str());
    return File(fd, true, name);
}

StandardStreams PrepareProcess(int&, char**&) {
    // Before any key is read: no core file, and no other process of this
    // user (a debugger, /proc/PID/mem), may hold a key, round keys or plain
    // texts. A failure leaves the run as it would be without.
#if defined(__linux__)
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const struct rlimit noCore {0, 0};
    (void)::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, SIG_IGN);

    StandardStreams streams;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one, since those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            std::_Exit(kExitIo);  // not even a message could be shown safely
        }
        if (fd == 0) streams.inputWasOpen = false;
        if (fd == 1) streams.outputWasOpen = false;
    }
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals) {
        struct sigaction old {};
        // A signal that the parent chose to ignore (nohup, a shell's
        // background job) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    return streams;
}

// argv is the command line that /proc/PID/cmdline shows.
void ForgetArgument(char* bytes, std::size_t size) { zorvane_wipe(bytes, size); }

File StandardInput() { return File(STDIN_FILENO, false, "standard input"); }
File StandardOutput() { return File(STDOUT_FILENO, false, "standard output"); }
File StandardError() { return File(STDERR_FILENO, false, "standard error"); }

File OpenForReading(const std::string& path, std::string name, const char* failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Fail(std::string(failure) + " " + name, errno);
    }
    return File(fd, true, std::move(name));
}

FileId IdOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return IdOf(st);
}

struct OutputFile::State {
    File file;
    FileId existing;
    bool replaces = false;
    bool committed = false;
    bool anonymous = false;  // an O_TMPFILE file: it has no name until Commit()
    std::string name;
    std::string target;     // the file to replace, links followed
    std::string temporary;  // the named file written, or given a name at Commit()
    FileId directory;       // where the target is
    std::string base;       // its name there
    int slot = -1;
    mode_t mode = 0;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
};

namespace {

// A new name beside `target` for a file about to be made, ".NAME.XXXXXX".
std::string TemporaryName(const std::string& directory, const std::string& base) {
    static unsigned counter = 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = directory + "/." + base + ".";
    for (int i = 0; i < 6; ++i) {
        name.push_back(kLetters[x % 62]);
        x /= 62;
    }
    return name;
}

// An unnamed file in `directory` (O_TMPFILE), which even SIGKILL leaves
// nothing of; -1 where the file system refuses one, or where it could not
// be given a name later: linkat() of /proc/self/fd/N works for every user,
// AT_EMPTY_PATH only with CAP_DAC_READ_SEARCH.
int OpenUnnamed(const std::string& directory) {
#if defined(O_TMPFILE)
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::stat(proc.c_str(), &st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)directory;
    return -1;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.name = "'" + path + "'";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.existing = IdOf(st);
        // A device, a pipe or a terminal, also one that a link such as
        // /dev/stdout leads to, is written where it is.
        if (!S_ISREG(st.st_mode)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                Fail("cannot open " + s.name, errno);
            }
            s.file = File(fd, true, s.name);
            return;
        }
        s.target = FollowLinks(path, s.name);
        struct stat target {};
        if (::stat(s.target.c_str(), &target) != 0 || target.st_dev != st.st_dev || target.st_ino != st.st_ino) {
            throw IoError("cannot replace " + s.name + ": its links lead to no name of the file");
        }
        // Replacing a file needs only the directory's permission; a file
        // this user may not write stays refused, as when it is written in place.
        const int probe = ::open(s.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) {
            Fail("cannot open " + s.name, errno);
        }
        ::close(probe);
        s.mode = st.st_mode & 07777;
        s.keepOwner = true;
        s.owner = st.st_uid;
        s.group = st.st_gid;
    } else if (errno == ENOENT) {
        s.target = FollowLinks(path, s.name);  // a link to a name with no file yet: that name
        const mode_t mask = ::umask(0);
        ::umask(mask);
        s.mode = 0666 & ~mask;
    } else {
        Fail("cannot open " + s.name, errno);
    }
    s.replaces = true;
    const std::string directory = DirectoryOf(s.target);
    s.base = s.target.substr(s.target.find_last_of('/') + 1);
    s.directory = IdOfPath(directory);
    int fd = OpenUnnamed(directory);
    if (fd >= 0) {
        s.anonymous = true;
        s.file = File(fd, true, s.name);
        return;
    }
    // Where there can be no unnamed file: a named one, removed on every end
    // of the run that a handler sees. Its name is known before the file
    // exists, so that a signal right after it is made removes it.
    std::string temporary = directory + "/." + s.base + ".XXXXXX";
    WithSignalsBlocked([&] {
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd >= 0) {
            s.temporary = temporary;
            s.slot = RememberTemporaryFile(temporary);
        }
    });
    if (fd < 0) {
        Fail("cannot create a temporary file in '" + directory + "' for " + s.name, errno);
    }
    s.file = File(fd, true, s.name);
}

OutputFile::~OutputFile() {
    State& s = *state_;
    if (s.replaces && !s.committed) {
        s.file = File();
        if (!s.temporary.empty()) {
            ::unlink(s.temporary.c_str());
        }
        ForgetTemporaryFile(s.slot);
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
    return a.replaces && b.replaces && SameFile(a.directory, b.directory) && a.base == b.base;
}

void OutputFile::Commit() {
    State& s = *state_;
    if (!s.replaces) {
        s.file.Close();
        return;
    }
    const int fd = Descriptor(s.file.NativeHandle());
    // After a crash the name must hold the old file or the whole new one,
    // never a new file with nothing in it: the bytes reach the disk first.
    if (::fsync(fd) != 0) {
        Fail("cannot write " + s.name, errno);
    }
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (s.keepOwner) {
        if (::geteuid() == 0) {
            if (::fchown(fd, s.owner, s.group) != 0) {
                Fail("cannot give " + s.name + " its owner back", errno);
            }
        } else {
            // Any user may keep a group that is one of theirs.
            (void)::fchown(fd, static_cast<uid_t>(-1), s.group);
        }
    }
    if (::fchmod(fd, s.mode) != 0) {
        Fail("cannot give " + s.name + " its mode back", errno);
    }
    if (s.anonymous) {
        // The whole file gets its name now: the target's own where there is
        // no file yet, else a temporary one moved over the old file.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        bool named = false;
        if (!s.existing.known) {
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, s.target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = true;
            } else if (errno != EEXIST) {
                Fail("cannot write " + s.name, errno);
            }
        }
        if (named) {
            s.file.Close();
            s.committed = true;
        } else {
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                const std::string temporary = TemporaryName(DirectoryOf(s.target), s.base);
                WithSignalsBlocked([&] {
                    error = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0
                                ? 0
                                : errno;
                    if (error == 0) {
                        s.temporary = temporary;
                        s.slot = RememberTemporaryFile(temporary);
                    }
                });
            }
            if (error != 0) {
                Fail("cannot write " + s.name, error);
            }
        }
    }
    if (!s.committed) {
        s.file.Close();
        if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
            Fail("cannot replace " + s.name, errno);
        }
        s.committed = true;
        ForgetTemporaryFile(s.slot);
    }
    // The new name itself on disk; a failure here loses nothing that is not on disk already.
    const int directory = ::open(DirectoryOf(s.target).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
}

std::unique_ptr<Terminal> Terminal::Open() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() { ::close(Descriptor(handle_)); }

void Terminal::Say(const char* text) {
    File out(handle_, false, "the terminal");
    out.WriteAll(text, std::strlen(text));
}

void Terminal::ReadSecretLine(const char* prompt, Buffer& line, std::size_t limit) {
    const int fd = Descriptor(handle_);
    struct termios mode {};
    const bool hide = ::tcgetattr(fd, &mode) == 0;
    struct termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    struct sigaction oldStop {};
    struct sigaction oldContinue {};
    bool handleStop = false;
    if (hide) {
        WithSignalsBlocked([&] {
            gTerminalMode = mode;
            gQuietMode = quiet;
            gTerminalFd = fd;
        });
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A SIGTSTP that the parent chose to ignore stays ignored.
        handleStop = ::sigaction(SIGTSTP, nullptr, &oldStop) == 0 && oldStop.sa_handler == SIG_DFL;
        if (handleStop) {
            action.sa_handler = OnStop;
            ::sigaction(SIGTSTP, &action, nullptr);
        }
        action.sa_handler = OnContinue;
        ::sigaction(SIGCONT, &action, &oldContinue);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // The prompt once the echo is off: what is typed after it is never shown.
    Say(prompt);
    bool tooLong = false;
    int error = 0;
    line.Clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0 || c == '\n') {
            break;
        }
        if (line.Size() < limit) {
            line.Append(c);
        } else {
            tooLong = true;
        }
        zorvane_wipe(&c, 1);
    }
    if (hide) {
        ::tcsetattr(fd, TCSAFLUSH, &mode);
        WithSignalsBlocked([&] { gTerminalFd = -1; });
        ::sigaction(SIGCONT, &oldContinue, nullptr);
        if (handleStop) {
            ::sigaction(SIGTSTP, &oldStop, nullptr);
        }
        Say("\n");  // the newline that was typed was not echoed
    }
    if (error != 0) {
        line.Wipe();
        Fail("cannot read the terminal", error);
    }
    if (tooLong) {
        line.Wipe();
        throw IoError("the key typed is longer than " + std::to_string(limit) + " bytes");
    }
}

bool TakeEnvironmentVariable(const char* name, Buffer& value) {
    char* text = std::getenv(name);
    if (text == nullptr) {
        return false;
    }
    const std::size_t size = std::strlen(text);
    value.Clear();
    value.Append(text, size);
    // The bytes live in the process's environment block, which the system
    // shows to the user's other processes: they are wiped there.
    zorvane_wipe(text, size);
    ::unsetenv(name);
    return true;
}

struct Monitor::State {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t conditions[kConditions] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                                              PTHREAD_COND_INITIALIZER};
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() {
    for (pthread_cond_t& condition : state_->conditions) {
        ::pthread_cond_destroy(&condition);
    }
    ::pthread_mutex_destroy(&state_->mutex);
}
void Monitor::Enter() noexcept { ::pthread_mutex_lock(&state_->mutex); }
void Monitor::Leave() noexcept { ::pthread_mutex_unlock(&state_->mutex); }
void Monitor::Wait(int condition) noexcept { ::pthread_cond_wait(&state_->conditions[condition], &state_->mutex); }
void Monitor::WakeOne(int condition) noexcept { ::pthread_cond_signal(&state_->conditions[condition]); }
void Monitor::WakeAll(int condition) noexcept { ::pthread_cond_broadcast(&state_->conditions[condition]); }

struct Thread::State {
    void (*run)(void*);
    void* argument;
    pthread_t thread{};
    bool running = false;
};

namespace {
extern "C" void* RunThread(void* state) {
    auto* s = static_cast<Thread::State*>(state);
    s->run(s->argument);
    return nullptr;
}
}  // namespace

Thread::Thread(void (*run)(void*), void* argument) : state_(std::make_unique<State>()) {
    state_->run = run;
    state_->argument = argument;
    // Signals stay open in every thread: a broken pipe met by the thread
    // that writes ends the run as it does with one thread.
    if (::pthread_create(&state_->thread, nullptr, RunThread, state_.get()) != 0) {
        throw std::bad_alloc();
    }
    state_->running = true;
}

Thread::~Thread() { Join(); }

void Thread::Join() noexcept {
    if (state_ && state_->running) {
        ::pthread_join(state_->thread, nullptr);
        state_->running = false;
    }
}

unsigned UsableProcessors() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace zorvane::cli::platform

// zorvane: the library's three text services on the command line, for
// arguments or for streams of records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

#include "key.hpp"
#include "options.hpp"
#include "records.hpp"

namespace zorvane::cli {
namespace {

constexpr int kExitBadRecords = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIo = 3;

// A record whose result the output cannot carry.
class Uncarriable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Job {
public:
    explicit Job(const Options& o) : command_(o.command), null_(o.null) {
        if (command_ != Command::Md5) {
            cipher_.emplace(LoadKey(o));
        }
    }

    // The output record for one input record; throws Exception, Uncarriable
    // or std::bad_alloc.
    std::string Transform(std::string_view record) const {
        switch (command_) {
            case Command::Md5:
                return MD5PrintString(record);
            case Command::Encrypt:
                return cipher_->EncryptHex(record);
            case Command::Decrypt:
                break;
        }
        std::string plain = cipher_->DecryptHex(record);
        // Cutting or splitting the text would give a wrong record that looks right.
        const std::string_view forbidden = null_ ? std::string_view("\0", 1) : std::string_view("\n\0", 2);
        if (plain.find_first_of(forbidden) != std::string::npos) {
            Wipe(plain);
            throw Uncarriable(null_ ? "the decrypted text holds a zero byte, which -z records cannot carry"
                                    : "the decrypted text holds a newline or a zero byte, which a line "
                                      "cannot carry (use -z)");
        }
        return plain;
    }

    // Decrypted texts are wiped once written.
    bool ResultIsSecret() const noexcept { return command_ == Command::Decrypt; }

private:
    Command command_;
    bool null_;
    std::optional<TextCipher> cipher_;
};

class Run {
public:
    Run(const Options& o, const Job& job, RecordWriter& out, Progress& progress)
        : keepGoing_(o.keepGoing), job_(job), out_(out), progress_(progress) {}

    // False when the run must stop at this record.
    bool Record(std::string_view record) {
        ++records_;
        std::string message;  // a copy: the exception is gone after its handler
        try {
            std::string result = job_.Transform(record);
            out_.Write(result);
            if (job_.ResultIsSecret()) {
                Wipe(result);
            }
            return true;
        } catch (const Exception& e) {
            message = e.what();
        } catch (const Uncarriable& e) {
            message = e.what();
        } catch (const std::bad_alloc&) {
            message = "Out of memory";
        } catch (const std::length_error&) {
            message = "Out of memory";
        }
        ++bad_;
        out_.Flush();  // the records before it come first
        progress_.Break();
        std::fprintf(stderr, "zorvane: record %llu: %s\n", static_cast<unsigned long long>(records_), message.c_str());
        if (!keepGoing_) {
            return false;
        }
        out_.Write({});
        return true;
    }

    std::uint64_t Records() const noexcept { return records_; }

    int Finish() {
        out_.Flush();
        if (bad_ == 0) {
            return 0;
        }
        if (keepGoing_) {
            progress_.Break();
            std::fprintf(stderr, "zorvane: %llu of %llu records were bad\n", static_cast<unsigned long long>(bad_),
                         static_cast<unsigned long long>(records_));
        }
        return kExitBadRecords;
    }

private:
    bool keepGoing_;
    const Job& job_;
    RecordWriter& out_;
    Progress& progress_;
    std::uint64_t records_ = 0;
    std::uint64_t bad_ = 0;
};

struct Descriptor {
    int fd = -1;
    bool owned = false;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (owned) ::close(fd);
    }
    // Closes a file this process wrote, reporting a late write error.
    void Close(const std::string& name) {
        if (owned) {
            owned = false;
            if (::close(fd) != 0) ThrowIo("cannot write " + name, errno);
        }
    }
};

void OpenInput(const std::optional<std::string>& path, Descriptor& in, std::string& name) {
    if (!path || *path == "-") {
        in.fd = STDIN_FILENO;
        name = "standard input";
        return;
    }
    name = "'" + *path + "'";
    in.fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) ThrowIo("cannot open " + name, errno);
    in.owned = true;
}

// Opened without truncation first, so that naming the input as the output is
// refused before anything of it is lost.
void OpenOutput(const std::optional<std::string>& path, int inputFd, Descriptor& out, std::string& name) {
    if (!path || *path == "-") {
        out.fd = STDOUT_FILENO;
        name = "standard output";
        return;
    }
    name = "'" + *path + "'";
    out.fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out.fd < 0) ThrowIo("cannot open " + name, errno);
    out.owned = true;
    struct stat outStat {};
    struct stat inStat {};
    if (::fstat(out.fd, &outStat) != 0) ThrowIo("cannot open " + name, errno);
    if (inputFd >= 0 && ::fstat(inputFd, &inStat) == 0 && S_ISREG(outStat.st_mode) &&
        inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino) {
        throw UsageError("the output " + name + " is the input: it would be lost");
    }
    if (S_ISREG(outStat.st_mode) && ::ftruncate(out.fd, 0) != 0) ThrowIo("cannot write " + name, errno);
}

std::uint64_t RegularFileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int Execute(const Options& o) {
    const Job job(o);  // the key first: a missing key touches no file
    const bool streamed = o.texts.empty();
    Descriptor in;
    std::string inName;
    if (streamed) OpenInput(o.input, in, inName);
    Descriptor out;
    std::string outName;
    OpenOutput(o.output, in.fd, out, outName);

    const char separator = o.null ? '\0' : '\n';
    RecordWriter writer(out.fd, outName, separator);
    Progress progress(streamed && o.input ? RegularFileSize(in.fd) : 0);
    Run run(o, job, writer, progress);
    int status = 0;
    try {
        if (streamed) {
            RecordReader reader(in.fd, inName, separator, [&writer] { writer.Flush(); });
            std::string record;
            while (reader.Next(record)) {
                if (!run.Record(record)) break;
                progress.Update(reader.Consumed(), run.Records());
            }
            progress.Finish(reader.Consumed(), run.Records());
            Wipe(record.data(), record.capacity());
        } else {
            for (std::string_view text : o.texts) {
                if (!run.Record(text)) break;
            }
        }
        status = run.Finish();
    } catch (const IoError&) {
        try {
            writer.Flush();  // keep what was done before a read failed
        } catch (const IoError&) {
        }
        throw;
    }
    out.Close(outName);
    return status;
}

}  // namespace
}  // namespace zorvane::cli

int main(int argc, char** argv) {
    using namespace zorvane::cli;
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitIo;
        }
        if (options.version) {
            std::printf("zorvane %s\n", ZORVANE_VERSION);
            return std::fflush(stdout) == 0 ? 0 : kExitIo;
        }
        return Execute(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zorvane: %s\nTry 'zorvane --help' for more information.\n", e.what());
        return kExitUsage;
    } catch (const IoError& e) {
        std::fprintf(stderr, "zorvane: %s\n", e.what());
        return kExitIo;
    } catch (const std::bad_alloc&) {
        std::fputs("zorvane: Out of memory\n", stderr);
        return kExitBadRecords;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvane: %s\n", e.what());
        return kExitBadRecords;
    }
}

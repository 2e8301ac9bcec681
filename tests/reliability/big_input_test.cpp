// A 256 MiB text through the C++ API and through the command-line tool
// against OpenSSL, compared piece by piece so that a difference is reported
// at its offset. Slow with a bit-by-bit DES, so it is registered only in
// 64-bit release builds that ask for it (label big).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "openssl_oracle.hpp"

namespace zorvane {
namespace {

constexpr std::size_t kTextSize = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;  // a multiple of the block size
const std::string kKey = "big-key!";

// Every byte value, zero included, from a fixed generator; the last byte is
// not zero, since a text that ends in one cannot be enciphered.
std::string BigText() {
    std::string text(kTextSize, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(text.data() + i, &x, 8);
    }
    text.back() = 'z';
    return text;
}

// Offset of the first byte where the two differ (npos when equal), so that a
// failure names a place instead of printing megabytes.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
    if (a == b) return std::string_view::npos;
    const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(pa - a.begin());
}

class Stopwatch {
public:
    void Report(const char* what, std::size_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - start_).count();
        std::printf("%s: %.1f s, %.2f MiB/s\n", what, s, static_cast<double>(bytes) / (1 << 20) / s);
        start_ = now;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// `hex` must be OpenSSL's hex cipher text of `text` under kKey.
void ExpectOpenSslHex(std::string_view hex, std::string_view text) {
    ASSERT_EQ(hex.size(), 2 * text.size());
    const openssl_oracle::Des des(kKey);
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const std::string expected = des.EncryptHex(text.substr(at, kPiece));
        ASSERT_EQ(FirstDifference(hex.substr(2 * at, expected.size()), expected), std::string_view::npos)
            << "in the hex of the piece at text offset " << at;
    }
}

TEST(BigInput, DigestAndCipherOf256MiBMatchOpenSsl) {
    const std::string text = BigText();
    Stopwatch watch;
    EXPECT_EQ(MD5PrintString(text), openssl_oracle::Md5Hex(text));
    watch.Report("MD5PrintString, 256 MiB", text.size());

    const std::string hex = EncryStrHex(text, kKey);
    watch.Report("EncryStrHex, 256 MiB", text.size());
    ExpectOpenSslHex(hex, text);
}

TEST(BigInput, DecryptionOf512MiBOfHexGivesTheTextBack) {
    const std::string text = BigText();
    std::string hex;
    hex.reserve(2 * text.size());
    const openssl_oracle::Des des(kKey);
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        hex += des.EncryptHex(std::string_view(text).substr(at, kPiece));
    }
    Stopwatch watch;
    const std::string plain = DecryStrHex(hex, kKey);
    watch.Report("DecryStrHex, 512 MiB of hex", text.size());
    ASSERT_EQ(plain.size(), text.size());
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        ASSERT_EQ(FirstDifference(std::string_view(plain).substr(at, kPiece), std::string_view(text).substr(at, kPiece)),
                  std::string_view::npos)
            << "in the plain text of the piece at offset " << at;
    }
}

// One run of the command-line tool (ZORVANE_CLI) as a user runs it: the key
// in ZORVANE_KEY, the input written to its standard input while its standard
// output is read. GNU time (ZORVANE_GNU_TIME) starts it and reports its peak
// resident memory: a child spawned from this process would be charged this
// process's own peak, which holds the 256 MiB text.
struct ToolRun {
    std::string out;
    int status = -1;       // the exit status, or -1 if it did not exit
    double peakMiB = 0;    // its peak resident memory
    double seconds = 0;
};

ToolRun RunTool(std::initializer_list<const char*> args, std::initializer_list<std::string_view> input,
                std::size_t expectedOut = 0) {
    ToolRun run;
    char peakFile[] = "/tmp/zorvane-peak-XXXXXX";
    const int peakFd = mkstemp(peakFile);
    if (peakFd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        return run;
    }
    ::close(peakFd);
    int toTool[2];
    int fromTool[2];
    if (pipe2(toTool, O_CLOEXEC) != 0 || pipe2(fromTool, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toTool[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromTool[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(ZORVANE_GNU_TIME), const_cast<char*>("-f"), const_cast<char*>("%M"),
                            const_cast<char*>("-o"), peakFile, const_cast<char*>(ZORVANE_CLI)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    std::string keyVariable = "ZORVANE_KEY=" + kKey;
    std::vector<char*> envp{keyVariable.data()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ZORVANE_KEY=", 12) != 0) envp.push_back(*e);
    }
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toTool[0]);
    ::close(fromTool[1]);
    if (spawned != 0) {
        ::close(toTool[1]);
        ::close(fromTool[0]);
        ::unlink(peakFile);
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    // A tool that stops reading ends the writer with EPIPE, not SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([fd = toTool[1], input] {
        for (std::string_view part : input) {
            while (!part.empty()) {
                const ssize_t n = ::write(fd, part.data(), part.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                part.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
    });
    run.out.reserve(expectedOut);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fromTool[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fromTool[0]);
    writer.join();
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last line is the peak in KiB; a line about a failed status may precede it.
    if (FILE* f = std::fopen(peakFile, "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            kib = std::strtol(line, nullptr, 10);
        }
        std::fclose(f);
        run.peakMiB = static_cast<double>(kib) / 1024;
    }
    ::unlink(peakFile);
    EXPECT_GT(run.peakMiB, 0) << "no peak memory from " << ZORVANE_GNU_TIME;
    return run;
}

void ReportTool(const char* what, const ToolRun& run, std::size_t bytes) {
    std::printf("zorvane %s: %.1f s, %.2f MiB/s, peak RSS %.1f MiB\n", what, run.seconds,
                static_cast<double>(bytes) / (1 << 20) / run.seconds, run.peakMiB);
}

// What the tool holds before any record: the program, its libraries, buffers.
double ToolBaselineMiB() {
    const ToolRun run = RunTool({"md5"}, {"x\n"});
    EXPECT_EQ(run.status, 0);
    return run.peakMiB;
}

constexpr double kTextMiB = static_cast<double>(kTextSize >> 20);

// The text as one line: every byte value but the newline that ends it.
TEST(BigInput, ToolTakesOneRecordOf256MiB) {
    std::string text = BigText();
    std::replace(text.begin(), text.end(), '\n', 'n');
    const double baseline = ToolBaselineMiB();

    const ToolRun md5 = RunTool({"md5"}, {text, "\n"});
    ReportTool("md5, one record of 256 MiB", md5, text.size());
    EXPECT_EQ(md5.status, 0);
    EXPECT_EQ(md5.out, openssl_oracle::Md5Hex(text) + "\n");
    // The record as it is read, and at most one smaller copy while it grows.
    EXPECT_LE(md5.peakMiB, baseline + 2 * kTextMiB + 16);

    const ToolRun encrypt = RunTool({"encrypt"}, {text, "\n"}, 2 * text.size() + 1);
    ReportTool("encrypt, one record of 256 MiB", encrypt, text.size());
    EXPECT_EQ(encrypt.status, 0);
    ASSERT_EQ(encrypt.out.size(), 2 * text.size() + 1);
    EXPECT_EQ(encrypt.out.back(), '\n');
    ExpectOpenSslHex(std::string_view(encrypt.out).substr(0, 2 * text.size()), text);
    // The record, its cipher bytes and their hex.
    EXPECT_LE(encrypt.peakMiB, baseline + 4 * kTextMiB + 16);
}

// The text as it is: about a million lines (one byte in 256 is a newline),
// whose digests the tool streams out in a few MiB whatever the input's length.
TEST(BigInput, ToolStreamsManyRecordsSumming256MiB) {
    const std::string text = BigText();
    std::string expected;
    std::size_t records = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        expected += openssl_oracle::Md5Hex(std::string_view(text).substr(at, end - at));
        expected += '\n';
        ++records;
        at = end + 1;
    }
    const double baseline = ToolBaselineMiB();
    const ToolRun md5 = RunTool({"md5"}, {text}, expected.size());
    ReportTool("md5, many records summing to 256 MiB", md5, text.size());
    std::printf("%zu records; baseline RSS %.1f MiB\n", records, baseline);
    EXPECT_EQ(md5.status, 0);
    EXPECT_EQ(FirstDifference(md5.out, expected), std::string_view::npos);
    EXPECT_LE(md5.peakMiB, baseline + 8);
}

}  // namespace
}  // namespace zorvane

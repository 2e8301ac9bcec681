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
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "openssl_oracle.hpp"

#include <openssl/evp.h>

namespace zorvane {
namespace {

constexpr std::size_t kTextSize = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;  // a multiple of the block size
const std::string kKey = "big-key!";

// Every byte value, zero included, from a fixed generator; the last byte is
// not zero, since a text that ends in one cannot be enciphered.
std::string BigText(std::size_t size = kTextSize) {
    std::string text(size, '\0');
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

// `onOutput`, when given, takes the output piece by piece instead of `out`.
ToolRun RunTool(std::initializer_list<const char*> args, std::initializer_list<std::string_view> input,
                std::size_t expectedOut = 0, const std::function<void(std::string_view)>& onOutput = {}) {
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
        if (onOutput) {
            onOutput(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } else {
            run.out.append(buffer.data(), static_cast<std::size_t>(n));
        }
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


// MD5 in pieces (OpenSSL), for outputs too large to keep.
class Md5Stream {
public:
    Md5Stream() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr); }
    void Update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    std::string Hex() {
        unsigned char digest[16];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &size);
        return openssl_oracle::ToHex(std::string_view(reinterpret_cast<char*>(digest), size),
                                             openssl_oracle::Case::kLower);
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// A run whose output is only digested, with its size.
struct DigestedRun {
    ToolRun run;
    std::string digest;
    std::size_t size = 0;
};

DigestedRun RunToolDigested(std::initializer_list<const char*> args, std::initializer_list<std::string_view> input) {
    DigestedRun result;
    Md5Stream md5;
    result.run = RunTool(args, input, 0, [&](std::string_view piece) {
        md5.Update(piece);
        result.size += piece.size();
    });
    result.digest = md5.Hex();
    return result;
}

// OpenSSL's hex cipher text of `text` under kKey, uppercase, then `end`.
std::string DigestOfHex(std::string_view text, std::string_view end) {
    const openssl_oracle::Des des(kKey);
    Md5Stream md5;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        md5.Update(des.EncryptHex(text.substr(at, kPiece)));
    }
    md5.Update(end);
    return md5.Hex();
}

constexpr std::size_t kLongSize = std::size_t{512} << 20;
// Peak resident memory of a tool run on one record of 512 MiB, in any mode.
constexpr double kLongRecordMiB = 64;

// One record of 512 MiB, as a line and as a -z record: streamed through the
// core's stream calls in constant memory, its digest, hex and text each the
// whole text's.
TEST(BigInput, ToolStreamsOneRecordOf512MiB) {
    std::string text = BigText(kLongSize);
    std::replace(text.begin(), text.end(), '\n', 'n');
    // As a -z record, the same text without its zero bytes.
    std::string zText = text;
    std::replace(zText.begin(), zText.end(), '\0', '0');
    for (const bool z : {false, true}) {
        const std::string& t = z ? zText : text;
        const std::string_view end = z ? std::string_view("\0", 1) : "\n";
        const char* mode = z ? "-z" : "--crlf";  // --crlf: a line that came without CR is still one
        const std::string what = z ? " -z" : " line";

        const DigestedRun md5 = RunToolDigested({"md5", mode}, {t, end});
        ReportTool(("md5" + what + ", one record of 512 MiB").c_str(), md5.run, t.size());
        EXPECT_EQ(md5.run.status, 0);
        Md5Stream digestLine;
        digestLine.Update(openssl_oracle::Md5Hex(t));
        digestLine.Update(z ? end : "\r\n");
        EXPECT_EQ(md5.digest, digestLine.Hex());
        EXPECT_LE(md5.run.peakMiB, kLongRecordMiB);

        const DigestedRun encrypt = RunToolDigested({"encrypt", mode}, {t, end});
        ReportTool(("encrypt" + what + ", one record of 512 MiB").c_str(), encrypt.run, t.size());
        EXPECT_EQ(encrypt.run.status, 0);
        EXPECT_EQ(encrypt.size, 2 * t.size() + (z ? 1 : 2));
        EXPECT_EQ(encrypt.digest, DigestOfHex(t, z ? end : "\r\n"));
        EXPECT_LE(encrypt.run.peakMiB, kLongRecordMiB);
    }

    // 512 MiB of hex, of the first 256 MiB of the -z text (no newline, no
    // zero byte) but 3 bytes, back to that text: the padding's zeros dropped.
    const std::string_view half = std::string_view(zText).substr(0, kLongSize / 2 - 3);
    std::string hex;
    hex.reserve(kLongSize);
    const openssl_oracle::Des des(kKey);
    for (std::size_t at = 0; at < half.size(); at += kPiece) {
        hex += des.EncryptHex(half.substr(at, kPiece));
    }
    ASSERT_EQ(hex.size(), kLongSize);
    Md5Stream plain;
    plain.Update(half);
    plain.Update("\n");
    const std::string expected = plain.Hex();
    text.clear();
    text.shrink_to_fit();
    zText.clear();
    zText.shrink_to_fit();

    const DigestedRun decrypt = RunToolDigested({"decrypt"}, {hex, "\n"});
    ReportTool("decrypt line, one record of 512 MiB of hex", decrypt.run, hex.size());
    EXPECT_EQ(decrypt.run.status, 0);
    EXPECT_EQ(decrypt.size, kLongSize / 2 - 3 + 1);
    EXPECT_EQ(decrypt.digest, expected);
    EXPECT_LE(decrypt.run.peakMiB, kLongRecordMiB);

    // Bad records known only at their end: nothing is written of them but
    // their stand-in.
    std::string badHex = hex;
    badHex[badHex.size() - 3] = 'z';
    const ToolRun notHex = RunTool({"decrypt", "-z", "--keep-going", "--on-error=mark:BAD"}, {badHex, std::string_view("\0", 1)});
    ReportTool("decrypt -z, 512 MiB of hex bad three bytes from its end", notHex, hex.size());
    EXPECT_EQ(notHex.status, 1);
    EXPECT_EQ(notHex.out, std::string("BAD\0", 4));
    EXPECT_LE(notHex.peakMiB, kLongRecordMiB);

    const ToolRun partial = RunTool({"decrypt", "--strict"}, {std::string_view(hex).substr(0, hex.size() - 6), "\n"});
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.out, "");
    EXPECT_LE(partial.peakMiB, kLongRecordMiB);
}

// The reject of a bad record of 512 MiB is the record as it came, copied
// from an unnamed copy of what came on a pipe.
TEST(BigInput, ToolRejectsOneRecordOf512MiBAsItCame) {
    std::string text = BigText(kLongSize);
    std::replace(text.begin(), text.end(), '\n', 'n');
    text.back() = '\0';  // which encryption refuses
    char rejectPath[] = "/tmp/zorvane-reject-XXXXXX";
    const int fd = mkstemp(rejectPath);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const ToolRun run = RunTool({"encrypt", "--keep-going", "--reject", rejectPath}, {text, "\n"});
    ReportTool("encrypt line, a bad record of 512 MiB to --reject", run, text.size());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n");
    EXPECT_LE(run.peakMiB, kLongRecordMiB);
    std::string rejected;
    if (FILE* f = std::fopen(rejectPath, "rb")) {
        rejected.resize(text.size() + 2);
        rejected.resize(std::fread(rejected.data(), 1, rejected.size(), f));
        std::fclose(f);
    }
    ::unlink(rejectPath);
    ASSERT_EQ(rejected.size(), text.size() + 1);
    EXPECT_EQ(FirstDifference(std::string_view(rejected).substr(0, text.size()), text), std::string_view::npos);
    EXPECT_EQ(rejected.back(), '\n');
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

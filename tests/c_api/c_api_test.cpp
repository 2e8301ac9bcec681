// The C interface as a host sees it: libzorvane.so loaded with dlopen, the
// four functions found by name with dlsym.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "c_library.hpp"
#include "vectors.hpp"

namespace {

using namespace std::string_literals;
using zorvane::test::HexDecode;
using zorvane::test::ReadVectors;

using Library = zorvane::test::CLibrary;

const Library& Lib() { return zorvane::test::LoadedCLibrary(); }

class CApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Lib().Complete()) << ZORVANE_SHARED_LIBRARY; }
    const Library& lib = Lib();

    // The result of a call that must succeed, copied at once as a host must.
    std::string Ok(const char* result) const {
        EXPECT_NE(result, nullptr) << (lib.lastError() ? lib.lastError() : "(no message)");
        EXPECT_EQ(lib.lastError(), nullptr);
        return result ? result : "(null)";
    }
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool HasZero(const std::string& s) { return s.find('\0') != std::string::npos; }

// The C interface cannot carry a zero byte: a text reaches the host up to its first one.
std::string CutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

TEST_F(CApi, Md5Vectors) {
    for (const auto& c : ReadVectors("md5.txt", {"message", "digest"})) {
        SCOPED_TRACE("md5.txt line " + std::to_string(c.line));
        EXPECT_EQ(Ok(lib.md5(HexDecode(c["message"]).c_str())), c["digest"]);
    }
}

TEST_F(CApi, TextCasesBothWaysInEitherCase) {
    for (const auto& c : ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        SCOPED_TRACE("text_cases.txt line " + std::to_string(c.line));
        const std::string text = HexDecode(c["text"]);
        const std::string key = HexDecode(c["key"]);
        const std::string cipher = c["cipher"];
        EXPECT_EQ(Ok(lib.encrypt(text.c_str(), key.c_str())), cipher);
        EXPECT_EQ(Ok(lib.decrypt(cipher.c_str(), key.c_str())), text);
        EXPECT_EQ(Ok(lib.decrypt(Lower(cipher).c_str(), key.c_str())), text);
    }
}

// Single blocks, as far as the C interface can carry them: a key reaches the
// library up to its first zero byte and is zero-padded again, so a key counts
// only if that gives it back; a plain text comes back up to its first zero
// byte, and enciphers through the interface only if it holds none.
TEST_F(CApi, DesKnownAnswers) {
    int deciphered = 0;
    int enciphered = 0;
    for (const auto& c : ReadVectors("des_kat.txt", {"table", "key", "plain", "cipher"})) {
        SCOPED_TRACE("des_kat.txt line " + std::to_string(c.line));
        const std::string key = HexDecode(c["key"]);
        const std::string plain = HexDecode(c["plain"]);
        std::string keyAsSeen = CutAtZero(key);
        keyAsSeen.resize(8, '\0');
        if (keyAsSeen != key) continue;
        EXPECT_EQ(Ok(lib.decrypt(c["cipher"].c_str(), key.c_str())), CutAtZero(plain));
        ++deciphered;
        if (!HasZero(plain)) {
            EXPECT_EQ(Ok(lib.encrypt(plain.c_str(), key.c_str())), c["cipher"]);
            ++enciphered;
        }
    }
    EXPECT_GT(deciphered, 250);
    EXPECT_GT(enciphered, 30);
}

TEST_F(CApi, NullIsTheEmptyTextAndEmptyResultsAreNotNull) {
    EXPECT_EQ(Ok(lib.md5(nullptr)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Ok(lib.encrypt("some text", nullptr)), Ok(lib.encrypt("some text", "")));
    // DES-ECB under eight zero key bytes, from OpenSSL.
    EXPECT_EQ(Ok(lib.encrypt("some text", nullptr)), "B9D9E9139DE5F4AFB664C059F8564A65");

    const char* empties[] = {lib.encrypt(nullptr, "key"), lib.encrypt("", "key"), lib.decrypt(nullptr, "key"),
                             lib.decrypt("", nullptr), lib.decrypt("0123456789ABCDE", "key")};
    for (const char* r : empties) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(*r, '\0');
        EXPECT_EQ(r, empties[0]) << "one constant empty string";
    }
}

TEST_F(CApi, ArgumentsEndAtTheirFirstZeroByte) {
    const char text[] = "abc\0def";
    const char key[] = "k\0ignored";
    EXPECT_EQ(Ok(lib.md5(text)), "900150983cd24fb0d6963f7d28e17f72");
    const std::string hex = Ok(lib.encrypt(text, key));
    EXPECT_EQ(hex, Ok(lib.encrypt("abc", "k")));
    const std::string withTail = hex + "\0FFFF"s;
    EXPECT_EQ(Ok(lib.decrypt(withTail.data(), "k")), "abc");
}

TEST_F(CApi, FailureGivesNullAndTheMessageUntilTheNextCall) {
    const std::string before = Ok(lib.decrypt("9CC6D3925ED4D0A3", "key"));
    const char* failing[] = {"zz", "0x41", "00 11", "0123456789ABCDEG", "\xff\xff"};
    for (const char* hex : failing) {
        EXPECT_EQ(lib.decrypt(hex, "key"), nullptr) << hex;
        ASSERT_NE(lib.lastError(), nullptr);
        EXPECT_STREQ(lib.lastError(), "Error: not a Hex String");
        EXPECT_STREQ(lib.lastError(), "Error: not a Hex String") << "asking twice changes nothing";
    }
    // The failure leaves nothing behind: the next call clears the message and
    // gives what it gave before.
    EXPECT_EQ(Ok(lib.decrypt("9CC6D3925ED4D0A3", "key")), before);
    EXPECT_EQ(lib.decrypt("zz", "key"), nullptr);
    EXPECT_EQ(Ok(lib.md5("")), "d41d8cd98f00b204e9800998ecf8427e");
}

// A host may pass one call's result straight into the next call, as the text
// or as the key; the result stays valid until that call is done with it. The
// new results here fit in the old one's memory, where a careless frame would
// write them over their own input.
TEST_F(CApi, AResultMayBeAnArgumentOfTheNextCall) {
    const std::string text = "a text that is deciphered from its own cipher";
    const std::string hex = Ok(lib.encrypt(text.c_str(), "key"));
    EXPECT_EQ(Ok(lib.decrypt(lib.encrypt(text.c_str(), "key"), "key")), text);
    EXPECT_EQ(Ok(lib.decrypt(hex.c_str(), lib.decrypt(Ok(lib.encrypt("key", "k")).c_str(), "k"))), text);
    // MD5 of "abc" is 900150983cd24fb0d6963f7d28e17f72, and of that text (Python's hashlib):
    EXPECT_EQ(Ok(lib.md5(lib.md5("abc"))), "ec0405c5aef93e771cd80e0db180b88b");
    const std::string digest = Ok(lib.md5("k"));
    EXPECT_EQ(Ok(lib.encrypt(text.c_str(), lib.md5("k"))), Ok(lib.encrypt(text.c_str(), digest.c_str())));
    // And when such a call fails, the result it was given is still read whole.
    const std::string zz = Ok(lib.encrypt("zz", "k"));
    EXPECT_EQ(lib.decrypt(lib.decrypt(zz.c_str(), "k"), "k"), nullptr);
    EXPECT_STREQ(lib.lastError(), "Error: not a Hex String");
}

// Both the latest result and the latest message belong to the calling
// thread: other threads' calls change neither.
TEST_F(CApi, ResultsAndMessagesArePerThread) {
    const std::string expected = Ok(lib.encrypt("held by the main thread", "key"));
    const char* held = lib.encrypt("held by the main thread", "key");
    ASSERT_NE(held, nullptr);

    std::latch workersDone(8);
    std::string failerSaw;
    std::thread failer([&] {
        const char* failed = lib.decrypt("zz", "key");
        workersDone.wait();
        failerSaw = failed == nullptr && lib.lastError() ? lib.lastError() : "(no failure)";
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            const std::string text = "thread " + std::to_string(t);
            const std::string key = "key" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                const char* hex = lib.encrypt(text.c_str(), key.c_str());
                const std::string copy = hex ? hex : "";
                const char* plain = lib.decrypt(copy.c_str(), key.c_str());
                if (plain == nullptr || text != plain || lib.lastError() != nullptr) ++wrong;
                if (lib.decrypt("xx", key.c_str()) != nullptr || lib.lastError() == nullptr) ++wrong;
            }
            workersDone.count_down();
        });
    }
    for (auto& th : workers) th.join();
    failer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failerSaw, "Error: not a Hex String");
    EXPECT_EQ(lib.lastError(), nullptr);
    EXPECT_EQ(std::string_view(held), expected);
}

// An exhausted heap is a failure like any other: null, "Out of memory", and the
// library works again once memory is there. Run in a child whose address space
// is capped just above what it already uses. The result needed is larger than
// a heap of glibc's per-thread arenas (64 MiB) can be: the arenas that earlier
// tests' threads left behind hold reserved address space, which the cap does
// not count, and a smaller result would be served from there.
TEST_F(CApi, OutOfMemoryIsReportedAndRecoverable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#else
    const std::string text(40u << 20, 'a');  // its hex needs 80 MiB
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const rlimit original = limit;
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) _exit(10);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
        const char* failed = lib.encrypt(text.c_str(), "key");
        const char* message = lib.lastError();
        const bool oom = failed == nullptr && message != nullptr && std::strcmp(message, "Out of memory") == 0;
        setrlimit(RLIMIT_AS, &original);
        const char* again = lib.encrypt(text.c_str() + text.size() - 8, "key");
        const bool recovered = again != nullptr && std::strcmp(again, "A2BA62323DA79662") == 0 && lib.lastError() == nullptr;
        _exit(oom ? (recovered ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no out-of-memory failure, 2: no recovery, 10/11: setup";
#endif
}

}  // namespace

// The C interface as a host sees it: libzorvane.so loaded with dlopen, the
// four functions found by name with dlsym.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "c_library.hpp"
#include "support/nul_contract.hpp"

namespace {

namespace nul = zorvane::test::nul;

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

// The three services, each result checked as one that succeeded: not null,
// and no message left, since a call that succeeds clears it.
struct Succeeding {
    const char* md5(const char* text) const { return Checked(Lib().md5(text)); }
    const char* encrypt(const char* text, const char* key) const { return Checked(Lib().encrypt(text, key)); }
    const char* decrypt(const char* hex, const char* key) const { return Checked(Lib().decrypt(hex, key)); }
    static const char* Checked(const char* result) {
        EXPECT_NE(result, nullptr) << (Lib().lastError() ? Lib().lastError() : "(no message)");
        EXPECT_EQ(Lib().lastError(), nullptr);
        return result;
    }
};

// The NUL-terminated contract that the DLL keeps too (tests/support/nul_contract.hpp).
TEST_F(CApi, Md5Vectors) { nul::ExpectMd5Vectors(Succeeding{}); }

TEST_F(CApi, TextCasesBothWaysInEitherCase) { nul::ExpectTextCases(Succeeding{}); }

TEST_F(CApi, DesKnownAnswers) { nul::ExpectDesKnownAnswers(Succeeding{}); }

TEST_F(CApi, EmptyResultsAreOneConstantZeroByte) { nul::ExpectOneEmptyResult(Succeeding{}); }

class NulContract : public CApi, public ::testing::WithParamInterface<nul::Case> {};

TEST_P(NulContract, GivesItsResult) { nul::ExpectCase(Succeeding{}, GetParam()); }

INSTANTIATE_TEST_SUITE_P(SharedLibrary, NulContract, ::testing::ValuesIn(nul::kCases), nul::CaseName);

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

// The DLL over a host's lifetime: unloading and loading again, and calls from
// several threads at once.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.hpp"
#include "vectors.hpp"

namespace {

using zorvane::test::HexDecode;

TEST(Lifetime, UnloadAndLoadAgain) {
    const char* const kText = "Now is the time for all ";
    std::string cipher;
    std::string digest;
    {
        host::Library dll;
        cipher = dll.encrypt(kText, "01234567");
        digest = dll.md5(kText);
    }
    EXPECT_EQ(GetModuleHandleA("Zorvane.dll"), nullptr);
    {
        // Load and unload with no call in between.
        host::Library idle;
    }
    const std::size_t heapBefore = host::HeapBytesInUse();
    for (int cycle = 0; cycle < 20; ++cycle) {
        host::Library dll;
        EXPECT_EQ(dll.encrypt(kText, "01234567"), cipher) << cycle;
        EXPECT_EQ(dll.md5(kText), digest) << cycle;
        EXPECT_STREQ(dll.decrypt(cipher.c_str(), "01234567"), kText) << cycle;
        EXPECT_TRUE(host::Guarded(dll.decrypt, "zz", nullptr).raised) << cycle;
    }
    EXPECT_EQ(GetModuleHandleA("Zorvane.dll"), nullptr);
    // The last result of each load is released by its unload.
    EXPECT_LE(host::HeapBytesInUse(), heapBefore + 4096);
}

struct Case {
    std::string text, key, cipher;
};

std::vector<Case> KeyedCases() {
    std::vector<Case> cases;
    std::set<std::string> keys;
    for (const auto& c : zorvane::test::ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        Case k{HexDecode(c["text"]), HexDecode(c["key"]), zorvane::test::FieldOrEmpty(c["cipher"])};
        if (!k.text.empty() && keys.insert(k.key).second) {
            cases.push_back(std::move(k));
        }
    }
    return cases;
}

// Holds finished workers alive until all have finished, so that no thread's
// storage can be handed to a later one.
struct Gate {
    volatile LONG finished = 0;
    HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(open); }

    // A worker counts itself in and waits for the gate to open.
    void Arrive() {
        InterlockedIncrement(&finished);
        WaitForSingleObject(open, INFINITE);
    }
    // The main thread waits, two minutes at most, for `count` workers.
    bool AwaitAll(LONG count) const {
        for (int waited = 0; finished < count && waited < 120000; ++waited) {
            Sleep(1);
        }
        return finished >= count;
    }
};

bool RaisedNotHex(const host::Outcome& outcome) {
    const char* message = outcome.raised ? ZorvaneExceptionMessage(&outcome.record) : nullptr;
    return message != nullptr && std::strcmp(message, "Error: not a Hex String") == 0;
}

struct Worker {
    host::Library* dll;
    const Case* mine;
    Gate* gate;
    int rounds;
    int good = 0;
    int resultKept = 0;
    const void* errorObject = nullptr;

    static DWORD WINAPI Run(void* self) {
        auto* w = static_cast<Worker*>(self);
        w->Loop();
        w->gate->Arrive();
        return 0;
    }

    void Loop() {
        for (int i = 0; i < rounds; ++i) {
            const char* hex = dll->encrypt(mine->text.c_str(), mine->key.c_str());
            const std::string copy = hex;
            SwitchToThread();  // let the other threads call in between
            // Still this thread's result: another thread's call did not touch it.
            resultKept += std::string(hex) == copy ? 1 : 0;
            const char* plain = dll->decrypt(copy.c_str(), mine->key.c_str());
            const bool ok = copy == mine->cipher && mine->text == plain;
            const host::Outcome failed = host::Guarded(dll->decrypt, "zz", mine->key.c_str());
            if (RaisedNotHex(failed)) {
                errorObject = ZorvaneExceptionError(&failed.record);
                good += ok ? 1 : 0;
            }
        }
    }
};

TEST(Threads, DifferentKeysAtOnce) {
    host::Library dll;
    const std::vector<Case> cases = KeyedCases();
    ASSERT_GE(cases.size(), 8u);
    Gate gate;
    std::vector<Worker> workers;
    for (const Case& c : cases) {
        workers.push_back(Worker{&dll, &c, &gate, 200});
    }
    std::vector<HANDLE> threads;
    for (Worker& w : workers) {
        threads.push_back(CreateThread(nullptr, 0, &Worker::Run, &w, 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    gate.AwaitAll(static_cast<LONG>(workers.size()));
    SetEvent(gate.open);
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 120000),
              WAIT_OBJECT_0);
    std::set<const void*> errorObjects;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(workers[i].good, workers[i].rounds) << "key " << workers[i].mine->key;
        EXPECT_EQ(workers[i].resultKept, workers[i].rounds) << "key " << workers[i].mine->key;
        errorObjects.insert(workers[i].errorObject);
    }
    // Each of the threads alive at once has an error object of its own.
    EXPECT_EQ(errorObjects.size(), workers.size());
    EXPECT_EQ(errorObjects.count(nullptr), 0u);
}

// One thread of the error loop: good calls and caught exceptions in turn,
// first a warm-up, then the measured rounds, with a wait after each while the
// main thread takes the process's memory.
struct Alternator {
    host::Library* dll;
    const Case* mine;
    std::string digest;
    Gate* warm;
    Gate* done;
    int rounds;
    int good = 0;  // measured rounds in which every call gave what it must

    // Fails after its cipher bytes have been allocated from the heap.
    static inline const std::string kLateBadHex = std::string(96, '0') + "G0";

    static DWORD WINAPI Run(void* self) {
        auto* a = static_cast<Alternator*>(self);
        a->Rounds(a->rounds / 10 + 1);
        a->warm->Arrive();
        a->good = a->Rounds(a->rounds);
        a->done->Arrive();
        return 0;
    }

    int Rounds(int n) const {
        const char* text = mine->text.c_str();
        const char* key = mine->key.c_str();
        int ok = 0;
        for (int i = 0; i < n; ++i) {
            const host::Outcome md5 = host::Guarded(dll->md5, text);
            const host::Outcome early = host::Guarded(dll->decrypt, "zz", key);
            const host::Outcome enc = host::Guarded(dll->encrypt, text, key);
            const host::Outcome late = host::Guarded(dll->decrypt, kLateBadHex.c_str(), key);
            const host::Outcome dec = host::Guarded(dll->decrypt, mine->cipher.c_str(), key);
            ok += !md5.raised && md5.result == digest && RaisedNotHex(early) && !enc.raised &&
                          enc.result == mine->cipher && RaisedNotHex(late) && !dec.raised && dec.result == mine->text
                      ? 1
                      : 0;
        }
        return ok;
    }
};

// Eight threads in the error loop at once. The memory is taken when every
// thread is warm and again when every thread has finished its rounds, all of
// them alive and idle both times, each holding its last result.
TEST(Threads, GoodCallsAndCaughtExceptionsAtOnceLeaveMemoryFlat) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr int kCallsPerRound = 5;  // two of them fail
    host::Library dll;
    const std::vector<Case> cases = KeyedCases();
    ASSERT_GE(cases.size(), static_cast<std::size_t>(kThreads));
    Gate warm;
    Gate done;
    std::vector<Alternator> alternators;
    for (int t = 0; t < kThreads; ++t) {
        const Case& c = cases[t];
        alternators.push_back(Alternator{&dll, &c, dll.md5(c.text.c_str()), &warm, &done, kRounds});
    }
    std::vector<HANDLE> threads;
    for (Alternator& a : alternators) {
        threads.push_back(CreateThread(nullptr, 0, &Alternator::Run, &a, 0, nullptr));
    }
    const bool warmed = warm.AwaitAll(kThreads);
    const std::size_t heapBefore = host::HeapBytesInUse();
    const std::size_t privateBefore = host::CommittedPrivateBytes();
    SetEvent(warm.open);
    const bool finished = done.AwaitAll(kThreads);
    const std::size_t heapAfter = host::HeapBytesInUse();
    const std::size_t privateAfter = host::CommittedPrivateBytes();
    SetEvent(done.open);
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    ASSERT_TRUE(warmed && finished);
    for (const Alternator& a : alternators) {
        EXPECT_EQ(a.good, kRounds) << "key " << a.mine->key;
    }
    std::printf("%d threads x %d rounds x %d calls (%d failing): heap in use %zu -> %zu bytes, "
                "committed private %zu -> %zu KiB\n",
                kThreads, kRounds, kCallsPerRound, kThreads * kRounds * 2, heapBefore, heapAfter,
                privateBefore >> 10, privateAfter >> 10);
    // One byte kept per failed call would be 32000 bytes.
    EXPECT_LE(heapAfter, heapBefore + 4096);
    EXPECT_LE(privateAfter, privateBefore + 256 * 1024);
}

const std::string kThreadText(32 * 1024, 'q');

// Makes one call whose 64 KiB result the thread leaves behind when it ends.
DWORD WINAPI LeaveAResult(void* p) {
    auto* dll = static_cast<host::Library*>(p);
    return std::strlen(dll->encrypt(kThreadText.c_str(), "k")) == 2 * kThreadText.size() ? 0 : 1;
}

// A thread's last result is wiped and freed when the thread ends.
TEST(Threads, EndingThreadsLeaveNothingBehind) {
    host::Library dll;
    const std::size_t heapBefore = host::HeapBytesInUse();
    for (int i = 0; i < 64; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, &LeaveAResult, &dll, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        EXPECT_EQ(code, 0u);
    }
    // One kept result would be 64 KiB, sixty-four of them 4 MiB.
    EXPECT_LE(host::HeapBytesInUse(), heapBefore + 16 * 1024);
}

}  // namespace

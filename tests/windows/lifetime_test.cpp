// The DLL over a host's lifetime: unloading and loading again, and calls from
// several threads at once.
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
};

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
        InterlockedIncrement(&w->gate->finished);
        WaitForSingleObject(w->gate->open, INFINITE);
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
            if (failed.raised && ZorvaneExceptionMessage(&failed.record) != nullptr &&
                std::string(ZorvaneExceptionMessage(&failed.record)) == "Error: not a Hex String") {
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
    for (int waited = 0; gate.finished < static_cast<LONG>(workers.size()) && waited < 120000; ++waited) {
        Sleep(1);
    }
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

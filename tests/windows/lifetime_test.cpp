// The DLL over a host's lifetime: unloading and loading again, and calls from
// several threads at once.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

// What the process holds from the system, as a host that loads the DLL again
// and again would watch it: handles by object type (NtQuerySystemInformation's
// table of every handle in the system, which Wine fills in; its
// GetProcessHandleCount answers 0 whatever is open), threads, and memory.
class ProcessHoldings {
public:
    ProcessHoldings() {
        CountHandles();
        CountThreads();
        heapBytes = host::HeapBytesInUse();
        privateBytes = host::CommittedPrivateBytes();
    }

    std::map<std::string, long> handles;  // by object type
    long handleTotal = 0;
    long threads = 0;
    std::size_t heapBytes = 0;
    std::size_t privateBytes = 0;

    // The types whose count grew from `before`, as " Semaphore +1000".
    std::string GrownSince(const ProcessHoldings& before) const {
        std::string grown;
        for (const auto& [type, count] : handles) {
            const auto old = before.handles.find(type);
            const long delta = count - (old == before.handles.end() ? 0 : old->second);
            if (delta > 0) {
                grown += " " + type + " +" + std::to_string(delta);
            }
        }
        return grown;
    }

private:
    // One row of the system's handle table (information class 16), as ntdll
    // lays it out on either width.
    struct HandleRow {
        USHORT processId;
        USHORT creatorBackTraceIndex;
        UCHAR objectTypeIndex;
        UCHAR handleAttributes;
        USHORT handleValue;
        PVOID object;
        ULONG grantedAccess;
    };
    struct HandleTable {
        ULONG count;
        HandleRow rows[1];
    };
    // The object type information begins with the type's name.
    struct CountedName {
        USHORT bytes;
        USHORT room;
        const WCHAR* text;
    };
    static constexpr ULONG kSystemHandleInformation = 16;
    static constexpr ULONG kObjectTypeInformation = 2;
    static constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    using QuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

    static FARPROC Ntdll(const char* name) { return GetProcAddress(GetModuleHandleA("ntdll.dll"), name); }

    // The type name of one of this process's handles.
    static std::string TypeName(HANDLE handle) {
        auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(Ntdll("NtQueryObject")));
        alignas(8) unsigned char buffer[1024] = {};
        ULONG length = 0;
        if (query == nullptr || query(handle, kObjectTypeInformation, buffer, sizeof buffer, &length) < 0) {
            return "?";
        }
        const auto* name = reinterpret_cast<const CountedName*>(buffer);
        std::string text;
        for (USHORT i = 0; i < name->bytes / 2; ++i) {
            text += static_cast<char>(name->text[i] < 0x80 ? name->text[i] : '?');
        }
        return text;
    }

    void CountHandles() {
        auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(Ntdll("NtQuerySystemInformation")));
        ASSERT_NE(query, nullptr);
        std::vector<unsigned char> buffer(1 << 16);
        LONG status = 0;
        for (int tries = 0; tries < 16; ++tries) {
            ULONG needed = 0;
            status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
            if (status != kInfoLengthMismatch) {
                break;
            }
            buffer.resize(std::max<std::size_t>(2 * buffer.size(), needed + 4096));
        }
        ASSERT_GE(status, 0) << std::hex << status;
        const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
        const auto self = static_cast<USHORT>(GetCurrentProcessId());
        std::map<UCHAR, std::pair<std::string, long>> byIndex;
        for (ULONG i = 0; i < table->count; ++i) {
            const HandleRow& row = table->rows[i];
            if (row.processId != self) {
                continue;
            }
            auto& [name, count] = byIndex[row.objectTypeIndex];
            if (name.empty()) {
                name = TypeName(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(row.handleValue)));
            }
            ++count;
            ++handleTotal;
        }
        for (const auto& [index, entry] : byIndex) {
            handles[entry.first] += entry.second;
        }
    }

    void CountThreads() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            threads += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
        }
        CloseHandle(snapshot);
    }
};

// A host that loads the DLL for every job and unloads it after: over a
// thousand cycles, with no call in between and with calls of every export (a
// failed one included), the process holds no more handles, threads or memory
// than before, on either width.
TEST(Lifetime, LoadingAgainAndAgainHoldsNothingMore) {
    constexpr int kCycles = 1000;
    auto idle = [] { host::Library dll; };
    auto busy = [] {
        host::Library dll;
        const std::string cipher = dll.encrypt("Hello, World!", "K");
        const bool good = cipher == "69DF83D4B603224C879727B45A639F90" &&
                          std::strcmp(dll.decrypt(cipher.c_str(), "K"), "Hello, World!") == 0 &&
                          std::strcmp(dll.md5("abc"), "900150983cd24fb0d6963f7d28e17f72") == 0 &&
                          host::Guarded(dll.decrypt, "zz", "K").raised;
        return good;
    };
    // The first loads settle what the system keeps for any loaded DLL.
    for (int i = 0; i < 3; ++i) {
        idle();
        ASSERT_TRUE(busy());
    }
    const ProcessHoldings start;
    for (int i = 0; i < kCycles; ++i) {
        idle();
    }
    const ProcessHoldings afterIdle;
    int good = 0;
    for (int i = 0; i < kCycles; ++i) {
        good += busy() ? 1 : 0;
    }
    const ProcessHoldings afterBusy;
    std::printf("%d loads without calls, then %d with calls: handles %ld -> %ld -> %ld, threads %ld -> %ld -> %ld, "
                "heap in use %zu -> %zu -> %zu bytes, committed private %zu -> %zu -> %zu KiB\n",
                kCycles, kCycles, start.handleTotal, afterIdle.handleTotal, afterBusy.handleTotal, start.threads,
                afterIdle.threads, afterBusy.threads, start.heapBytes, afterIdle.heapBytes, afterBusy.heapBytes,
                start.privateBytes >> 10, afterIdle.privateBytes >> 10, afterBusy.privateBytes >> 10);
    EXPECT_EQ(good, kCycles);
    EXPECT_GT(start.handleTotal, 0);  // the table was read: a process always holds some
    EXPECT_LE(afterIdle.handleTotal, start.handleTotal) << "grown without calls:" << afterIdle.GrownSince(start);
    EXPECT_LE(afterBusy.handleTotal, afterIdle.handleTotal) << "grown with calls:" << afterBusy.GrownSince(afterIdle);
    EXPECT_LE(afterBusy.threads, start.threads);
    // One byte kept per load would be 2000 bytes; one heap block 8 KiB or more.
    EXPECT_LE(afterBusy.heapBytes, start.heapBytes + 1024);
    EXPECT_LE(afterBusy.privateBytes, start.privateBytes + 256 * 1024);
}

// TLS indexes the process can still take; all given back again.
std::size_t FreeTlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
        taken.push_back(index);
    }
    for (DWORD index : taken) {
        TlsFree(index);
    }
    return taken.size();
}

// A thread of the TLS test: waits for the start, then makes the first call
// of its thread and counts it when it gave the right answer.
struct FirstCaller {
    host::Library* dll;
    HANDLE start;
    volatile LONG* good;

    static DWORD WINAPI Run(void* self) {
        auto* c = static_cast<FirstCaller*>(self);
        WaitForSingleObject(c->start, INFINITE);
        if (std::strcmp(c->dll->md5("abc"), "900150983cd24fb0d6963f7d28e17f72") == 0) {
            InterlockedIncrement(c->good);
        }
        return 0;
    }
};

// Each load takes one TLS index, at the first call after it, and gives it
// back when it is unloaded: however many times a host loads the DLL, the
// process's indexes (1088 under Wine, as on Windows) are not used up. In each
// cycle four threads make their first calls at once, and one call fails.
TEST(Lifetime, EveryLoadGivesItsTlsIndexBack) {
    constexpr int kCycles = 150;
    constexpr int kThreads = 4;
    const std::size_t freeBefore = FreeTlsIndexes();
    volatile LONG good = 0;
    int failed = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        host::Library dll;
        HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        FirstCaller caller{&dll, start, &good};
        HANDLE threads[kThreads];
        for (HANDLE& thread : threads) {
            thread = CreateThread(nullptr, 0, &FirstCaller::Run, &caller, 0, nullptr);
            ASSERT_NE(thread, nullptr);
        }
        SetEvent(start);
        failed += host::Guarded(dll.decrypt, "zz", nullptr).raised ? 1 : 0;
        EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 60000), WAIT_OBJECT_0);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        CloseHandle(start);
    }
    const std::size_t freeAfter = FreeTlsIndexes();
    std::printf("%d loads, %d first calls at once in each: free TLS indexes %zu before, %zu after\n", kCycles,
                kThreads + 1, freeBefore, freeAfter);
    EXPECT_EQ(good, kCycles * kThreads);
    EXPECT_EQ(failed, kCycles);
    EXPECT_EQ(freeAfter, freeBefore);
    EXPECT_GT(freeBefore, 0u);
}

// Two failed calls and a good one on a thread of its own: the thread keeps
// one error object, and its result.
struct ErrorObjectPair {
    explicit ErrorObjectPair(host::Library* library) : dll(library) {}
    host::Library* dll;
    const void* objects[2] = {};
    std::string digest;

    static DWORD WINAPI Run(void* self) {
        auto* p = static_cast<ErrorObjectPair*>(self);
        for (const void*& object : p->objects) {
            const host::Outcome failed = host::Guarded(p->dll->decrypt, "zz", nullptr);
            object = failed.raised ? ZorvaneExceptionError(&failed.record) : nullptr;
        }
        p->digest = p->dll->md5("abc");
        return 0;
    }
};

// With the first 64 TLS indexes taken the library's index is one of the
// expansion slots, which a thread has only from its first store into one.
TEST(Lifetime, TlsIndexPastTheFirst64) {
    std::vector<DWORD> held;
    for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
        if (index >= TLS_MINIMUM_AVAILABLE) {
            TlsFree(index);
            break;
        }
        held.push_back(index);
    }
    {
        host::Library dll;
        ErrorObjectPair pairs[2] = {ErrorObjectPair(&dll), ErrorObjectPair(&dll)};
        for (ErrorObjectPair& pair : pairs) {
            HANDLE thread = CreateThread(nullptr, 0, &ErrorObjectPair::Run, &pair, 0, nullptr);
            ASSERT_NE(thread, nullptr);
            EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
            CloseHandle(thread);
        }
        ErrorObjectPair::Run(&pairs[1]);  // and on this thread
        for (const ErrorObjectPair& pair : pairs) {
            EXPECT_NE(pair.objects[0], nullptr);
            EXPECT_EQ(pair.objects[1], pair.objects[0]);
            EXPECT_EQ(pair.digest, "900150983cd24fb0d6963f7d28e17f72");
        }
    }
    for (DWORD index : held) {
        TlsFree(index);
    }
}

struct Case {
    std::string text, key, cipher;
};

std::vector<Case> KeyedCases() {
    std::vector<Case> cases;
    std::set<std::string> keys;
    for (const auto& c : zorvane::test::ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        Case k{HexDecode(c["text"]), HexDecode(c["key"]), c["cipher"]};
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

// The plain text of the unload test: a phrase of 61 letters repeated. It is
// made byte by byte from its position, so the host keeps no copy of it that
// the search of memory could find.
char PlainByte(std::size_t i) { return static_cast<char>('A' + ((i % 61) * 17 + 5) % 58); }

std::size_t UnlikePlain(const char* text, std::size_t length) {
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unlike += text[i] == PlainByte(i) ? 0 : 1;
    }
    return unlike + std::strlen(text + length);
}

// Places in committed readable private memory where 32 bytes of the plain
// text lie in a row.
std::size_t PlainTextSightings() {
    constexpr std::size_t kRun = 32;
    signed char phaseOf[256];
    std::memset(phaseOf, -1, sizeof phaseOf);
    for (int j = 60; j >= 0; --j) {
        phaseOf[static_cast<unsigned char>(PlainByte(j))] = static_cast<signed char>(j);
    }
    auto matchesAt = [](const unsigned char* p, std::size_t phase) {
        for (std::size_t k = 0; k < kRun; ++k) {
            if (p[k] != static_cast<unsigned char>(PlainByte(phase + k))) {
                return false;
            }
        }
        return true;
    };
    std::size_t sightings = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || info.Type != MEM_PRIVATE || (info.Protect & readable) == 0 ||
            (info.Protect & PAGE_GUARD) != 0 || info.RegionSize < kRun) {
            continue;
        }
        const auto* bytes = static_cast<const unsigned char*>(info.BaseAddress);
        for (std::size_t i = 0; i + kRun <= info.RegionSize; ++i) {
            const int phase = phaseOf[bytes[i]];
            if (phase < 0) {
                continue;
            }
            // Two phases can start with the same letter (61 phases, 58 letters).
            for (std::size_t j = static_cast<std::size_t>(phase); j < 61; j += 1) {
                if (PlainByte(j) == static_cast<char>(bytes[i]) && matchesAt(bytes + i, j)) {
                    ++sightings;
                    i += kRun - 1;
                    break;
                }
            }
        }
    }
    return sightings;
}

// A worker that decrypts, checks its result and then holds it, idle, until
// the main thread has unloaded the DLL.
struct Holder {
    host::Library* dll;
    const char* hex;
    std::size_t plainBytes;
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::size_t unlike = 1;
    ~Holder() {
        CloseHandle(holding);
        CloseHandle(release);
    }

    static DWORD WINAPI Run(void* self) {
        auto* h = static_cast<Holder*>(self);
        h->unlike = UnlikePlain(h->dll->decrypt(h->hex, "unload k"), h->plainBytes);
        SetEvent(h->holding);
        WaitForSingleObject(h->release, INFINITE);
        return 0;
    }
};

// Unloading while other threads hold results: every result is wiped and
// freed, so committed memory stays flat over the cycles and no plain text is
// left in memory.
TEST(Lifetime, UnloadWhileOtherThreadsHoldResults) {
    constexpr std::size_t kBig = 8u << 20;   // its own block, returned to the system when freed
    constexpr std::size_t kSmall = 4096;     // freed into the heap: only a wipe removes it
    constexpr int kCycles = 20;
    std::string hex;
    {
        auto* plain = static_cast<char*>(VirtualAlloc(nullptr, kBig + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(plain, nullptr);
        for (std::size_t i = 0; i < kBig; ++i) {
            plain[i] = PlainByte(i);
        }
        plain[kBig] = '\0';
        host::Library dll;
        hex = dll.encrypt(plain, "unload k");
        SecureZeroMemory(plain, kBig);
        VirtualFree(plain, 0, MEM_RELEASE);
    }
    ASSERT_EQ(hex.size(), 2 * kBig);
    // ECB: the small text's cipher is the start of the big one's.
    const std::string smallHex = hex.substr(0, 2 * kSmall);
    std::size_t committedAfterFirst = 0;
    std::size_t committedAfterLast = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        Holder big{nullptr, hex.c_str(), kBig};
        Holder small{nullptr, smallHex.c_str(), kSmall};
        HANDLE threads[2] = {};
        {
            host::Library dll;
            big.dll = small.dll = &dll;
            threads[0] = CreateThread(nullptr, 0, &Holder::Run, &big, 0, nullptr);
            threads[1] = CreateThread(nullptr, 0, &Holder::Run, &small, 0, nullptr);
            ASSERT_TRUE(threads[0] != nullptr && threads[1] != nullptr);
            HANDLE holding[2] = {big.holding, small.holding};
            ASSERT_EQ(WaitForMultipleObjects(2, holding, TRUE, 120000), WAIT_OBJECT_0);
            // The main thread holds a result of its own too.
            ASSERT_EQ(dll.md5("abc"), std::string("900150983cd24fb0d6963f7d28e17f72"));
        }  // FreeLibrary while both workers hold their results
        SetEvent(big.release);
        SetEvent(small.release);
        EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), WAIT_OBJECT_0);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        EXPECT_EQ(big.unlike, 0u) << cycle;
        EXPECT_EQ(small.unlike, 0u) << cycle;
        (cycle == 0 ? committedAfterFirst : committedAfterLast) = host::CommittedPrivateBytes();
    }
    const std::size_t sightings = PlainTextSightings();
    std::printf("%d cycles, a worker holding %zu MiB and one holding %zu B at each unload: committed "
                "private %zu KiB after the first, %zu KiB after the last; plain text seen %zu times\n",
                kCycles, kBig >> 20, kSmall, committedAfterFirst >> 10, committedAfterLast >> 10, sightings);
    // One result kept per cycle would be 152 MiB here.
    EXPECT_LE(committedAfterLast, committedAfterFirst + (1u << 20));
    EXPECT_EQ(sightings, 0u);
}

}  // namespace

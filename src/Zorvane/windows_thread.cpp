// The per-thread state of Zorvane.dll: the TLS index, the states, and the
// list of live states that unloading walks.
#include "Zorvane/windows_thread.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zorvane::windows {
namespace {

// A lock of one interlocked exchange, for the few moments when threads share
// anything: a thread's first call, its end, and the unload. A waiter yields,
// then sleeps, so that it cannot starve a holder of lower priority.
class SpinLock {
public:
    void Lock() noexcept {
        for (unsigned tries = 0; held_.exchange(true, std::memory_order_acquire); ++tries) {
            Sleep(tries < 64 ? 0 : 1);
        }
    }
    void Unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

class Locked {
public:
    explicit Locked(SpinLock& lock) noexcept : lock_(lock) { lock_.Lock(); }
    ~Locked() { lock_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SpinLock& lock_;
};

// A thread's state on the list of live states, so that unloading can release
// the states of threads that are still running.
struct LiveThread {
    ThreadState state;
    LiveThread* previous;
    LiveThread* next;
};

struct Threads {
    SpinLock lock;
    // TLS_OUT_OF_INDEXES until a call has taken one; set under the lock.
    std::atomic<DWORD> index{TLS_OUT_OF_INDEXES};
    LiveThread* first = nullptr;
};
constinit Threads threads;

// The one-time setup of the TLS index, under the lock so that first calls on
// two threads at once take one index between them. When TlsAlloc fails a
// later call tries again.
[[gnu::noinline]] DWORD TakeIndex() noexcept {
    Locked locked(threads.lock);
    DWORD index = threads.index.load(std::memory_order_relaxed);
    if (index == TLS_OUT_OF_INDEXES) {
        index = TlsAlloc();
        threads.index.store(index, std::memory_order_release);
    }
    return index;
}

// A thread's first call: its state, put on the list.
[[gnu::noinline]] ThreadState* MakeState(DWORD index) noexcept {
    void* memory = std::malloc(sizeof(LiveThread));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* live = ::new (memory) LiveThread{};
    if (!TlsSetValue(index, live)) {
        std::free(memory);
        return nullptr;
    }
    Locked locked(threads.lock);
    live->next = threads.first;
    if (live->next != nullptr) {
        live->next->previous = live;
    }
    threads.first = live;
    return &live->state;
}

// Wipes the thread's last result and frees its block and the state.
void Destroy(LiveThread* live) noexcept {
    live->~LiveThread();
    std::free(live);
}

}  // namespace

ThreadState* CurrentThread() noexcept {
    // TlsGetValue clears the last-error value, which a call has no cause to change.
    const DWORD lastError = GetLastError();
    DWORD index = threads.index.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) {
        index = TakeIndex();
    }
    ThreadState* state = nullptr;
    if (index != TLS_OUT_OF_INDEXES) {
        auto* live = static_cast<LiveThread*>(TlsGetValue(index));
        state = live != nullptr ? &live->state : MakeState(index);
    }
    SetLastError(lastError);
    return state;
}

void ReleaseCurrentThread() noexcept {
    const DWORD index = threads.index.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) {
        return;
    }
    auto* live = static_cast<LiveThread*>(TlsGetValue(index));
    if (live == nullptr) {
        return;
    }
    TlsSetValue(index, nullptr);
    {
        Locked locked(threads.lock);
        (live->previous != nullptr ? live->previous->next : threads.first) = live->next;
        if (live->next != nullptr) {
            live->next->previous = live->previous;
        }
    }
    Destroy(live);
}

// The states are heap blocks of the DLL's own, whether their threads still
// run or not; the loader lock keeps a thread from ending while this runs.
void ReleaseEveryThread() noexcept {
    LiveThread* live = nullptr;
    {
        Locked locked(threads.lock);
        live = threads.first;
        threads.first = nullptr;
    }
    while (live != nullptr) {
        LiveThread* next = live->next;
        Destroy(live);
        live = next;
    }
    const DWORD index = threads.index.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (index != TLS_OUT_OF_INDEXES) {
        TlsFree(index);
    }
}

}  // namespace zorvane::windows

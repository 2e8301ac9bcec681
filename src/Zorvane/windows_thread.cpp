// The per-thread state of Zorvane.dll: the TLS index, the states, and the
// list of live states that unloading walks.
#include "Zorvane/windows_thread.hpp"

#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zorvane::windows {
namespace {

// The calling thread's TEB (winternl.h). It begins with an NT_TIB, whose
// Self points at it; FS (GS on x64) addresses it.
#if defined(_WIN64)
static_assert(offsetof(NT_TIB, Self) == 0x30);
static_assert(offsetof(TEB, TlsSlots) == 0x1480 && offsetof(TEB, TlsExpansionSlots) == 0x1780);
#else
static_assert(offsetof(NT_TIB, Self) == 0x18);
static_assert(offsetof(TEB, TlsSlots) == 0xE10 && offsetof(TEB, TlsExpansionSlots) == 0xF94);
#endif
const TEB* CurrentTeb() noexcept {
    const TEB* teb;
#if defined(_WIN64)
    __asm__("movq %%gs:0x30, %0" : "=r"(teb));
#else
    __asm__("movl %%fs:0x18, %0" : "=r"(teb));
#endif
    return teb;
}

// The thread's value for a TLS index as TlsGetValue reads it: TlsSlots for
// the first 64 indexes, then the block that TlsExpansionSlots points to once
// the thread has one. TlsGetValue itself also clears the thread's last-error
// value, which a call has no cause to change, and costs two calls more on
// every call of the library.
void* SlotValue(DWORD index) noexcept {
    const TEB* teb = CurrentTeb();
    if (index < TLS_MINIMUM_AVAILABLE) {
        return teb->TlsSlots[index];
    }
    auto* const* expansion = static_cast<void* const*>(teb->TlsExpansionSlots);
    return expansion != nullptr ? expansion[index - TLS_MINIMUM_AVAILABLE] : nullptr;
}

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

// Makes the calling thread's state and puts it on the list.
ThreadState* MakeState(DWORD index) noexcept {
    void* memory = std::malloc(sizeof(LiveThread));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* live = ::new (memory) LiveThread{};
    if (!TlsSetValue(index, live)) {
        live->~LiveThread();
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

// A thread's first call: the index if no call has taken it yet, then the
// thread's state. Keeps the last-error value, which TlsAlloc, TlsSetValue and
// the heap may change.
[[gnu::noinline]] ThreadState* FirstCall(DWORD index) noexcept {
    const DWORD lastError = GetLastError();
    if (index == TLS_OUT_OF_INDEXES) {
        index = TakeIndex();
    }
    ThreadState* state = index != TLS_OUT_OF_INDEXES ? MakeState(index) : nullptr;
    SetLastError(lastError);
    return state;
}

// Wipes the thread's last result and frees its block and the state.
void Destroy(LiveThread* live) noexcept {
    live->~LiveThread();
    std::free(live);
}

}  // namespace

ThreadState* CurrentThread() noexcept {
    const DWORD index = threads.index.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES) {
        if (auto* live = static_cast<LiveThread*>(SlotValue(index))) {
            return &live->state;
        }
    }
    return FirstCall(index);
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

// Zorvane.dll: the three stdcall exports, the entry point, and how a failure
// leaves a call as a structured exception.
//
// A host that catches the exception unwinds past this code without running
// any destructor. So a call first runs to the end inside the frame's service,
// which throws nothing and releases everything of the call, and only then does
// the export raise, from a frame that owns nothing. What the raise needs (the
// error object and the exception record) lives in the thread's own static TLS
// block, which the loader allocates when the thread or the DLL arrives: raising
// "Out of memory" never allocates.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <zorvane/zorvane.h>

#include "Zorvane/frame.hpp"

namespace {

using zorvane::common::Status;
using zorvane::frame::ResultSlot;

// A message as the error object points at it: the length in the word just
// before the first character.
template <std::size_t N>
struct CountedMessage {
    ULONG_PTR length;
    char text[N];
};

template <std::size_t N>
constexpr CountedMessage<N> Counted(const char (&text)[N]) {
    CountedMessage<N> counted{N - 1, {}};
    for (std::size_t i = 0; i < N; ++i) {
        counted.text[i] = text[i];
    }
    return counted;
}

constexpr auto kNotHex = Counted(zorvane::common::messages::kNotHex);
constexpr auto kLastCharNull = Counted(zorvane::common::messages::kLastCharNull);
constexpr auto kOutOfMemory = Counted(zorvane::common::messages::kOutOfMemory);
static_assert(offsetof(decltype(kNotHex), text) == sizeof(ULONG_PTR),
              "the length word sits right before the message");

static_assert(offsetof(ZorvaneError, type) == 0 &&
                  offsetof(ZorvaneError, message) == sizeof(ULONG_PTR) &&
                  offsetof(ZorvaneError, kind) == 2 * sizeof(ULONG_PTR),
              "the error object's words are where zorvane.h says");

}  // namespace

// The do-nothing dispose entry (windows_raise_*.S): a bare return.
extern "C" void zorvane_dispose() noexcept;

namespace {

// Some host runtimes treat an exception's object as one of their own: word 0
// is taken as the address of a type table, whose words around that address
// they read (and follow when non-zero), and the word just below it as the
// object's dispose function, which they call when their handler ends. Word 0
// of the error object therefore points at the middle of this constant window:
// zero from -128 bytes up to a whole word read at +124, except the dispose
// entry just below the middle.
using Entry = void (*)() noexcept;
constexpr std::size_t kWordsBelow = 128 / sizeof(Entry);
constexpr std::size_t kWordsAbove = (128 + sizeof(Entry)) / sizeof(Entry);
struct TypeWindow {
    Entry words[kWordsBelow + kWordsAbove];
};
constexpr TypeWindow MakeTypeWindow() {
    TypeWindow window{};
    window.words[kWordsBelow - 1] = &zorvane_dispose;
    return window;
}
constexpr TypeWindow kTypeWindow = MakeTypeWindow();
constexpr const void* kTypeTable = &kTypeWindow.words[kWordsBelow];

// Offsets the raise stub writes; see windows_raise_*.S.
#if defined(_WIN64)
static_assert(offsetof(EXCEPTION_RECORD, ExceptionAddress) == 16);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionInformation) == 32);
#else
static_assert(offsetof(EXCEPTION_RECORD, ExceptionAddress) == 12);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionInformation) == 20);
#endif

// Everything a thread keeps between its calls. The template below is all
// zero; each thread gets its own copy from the loader.
struct ThreadState {
    EXCEPTION_RECORD record;
    ZorvaneError error;
    bool slotLive;
    alignas(ResultSlot) unsigned char slot[sizeof(ResultSlot)];
    // Links of the list of live slots; see LiveSlots.
    ThreadState* previous;
    ThreadState* next;
};

}  // namespace

// Start of the image's TLS template and this module's TLS index, both set up
// by the MinGW-w64 runtime's TLS directory.
extern "C" {
extern char _tls_start;
extern ULONG _tls_index;
}

namespace {

// The ".tls$" group lies inside the TLS template (after .tls, before .tls$ZZZ).
__attribute__((section(".tls$ZRV"))) ThreadState threadTemplate = {};

ThreadState& CurrentThread() noexcept {
    // TEB.ThreadLocalStoragePointer: the array of this thread's TLS blocks.
    char** blocks;
#if defined(_WIN64)
    __asm__("movq %%gs:0x58, %0" : "=r"(blocks));
#else
    __asm__("movl %%fs:0x2c, %0" : "=r"(blocks));
#endif
    const std::ptrdiff_t offset = reinterpret_cast<char*>(&threadTemplate) - &_tls_start;
    return *reinterpret_cast<ThreadState*>(blocks[_tls_index] + offset);
}

// Every thread whose slot is live, so that unloading can release the results
// that other threads still hold. The lock is taken only when a thread makes
// its first result and when its slot ends, never on an ordinary call.
struct LiveSlots {
    SRWLOCK lock = SRWLOCK_INIT;
    ThreadState* first = nullptr;
};
constinit LiveSlots liveSlots;

void DestroySlot(ThreadState& state) noexcept {
    std::launder(reinterpret_cast<ResultSlot*>(state.slot))->~ResultSlot();  // wipes, then frees
    state.slotLive = false;
}

ResultSlot& CurrentSlot() noexcept {
    ThreadState& state = CurrentThread();
    if (!state.slotLive) {
        ::new (static_cast<void*>(state.slot)) ResultSlot();  // an empty string: no allocation
        AcquireSRWLockExclusive(&liveSlots.lock);
        state.previous = nullptr;
        state.next = liveSlots.first;
        if (state.next != nullptr) {
            state.next->previous = &state;
        }
        liveSlots.first = &state;
        state.slotLive = true;
        ReleaseSRWLockExclusive(&liveSlots.lock);
    }
    return *std::launder(reinterpret_cast<ResultSlot*>(state.slot));
}

// A thread that ends takes its own slot off the list.
void ReleaseOwnSlot() noexcept {
    ThreadState& state = CurrentThread();
    AcquireSRWLockExclusive(&liveSlots.lock);
    if (state.slotLive) {
        (state.previous != nullptr ? state.previous->next : liveSlots.first) = state.next;
        if (state.next != nullptr) {
            state.next->previous = state.previous;
        }
        DestroySlot(state);
    }
    ReleaseSRWLockExclusive(&liveSlots.lock);
}

// Unloading releases every thread's slot. The threads are alive (an ending
// thread leaves the list), so their storage still is; the host must not be
// calling into the library while it unloads it.
void ReleaseEverySlot() noexcept {
    AcquireSRWLockExclusive(&liveSlots.lock);
    for (ThreadState* state = liveSlots.first; state != nullptr;) {
        ThreadState* next = state->next;
        DestroySlot(*state);
        state = next;
    }
    liveSlots.first = nullptr;
    ReleaseSRWLockExclusive(&liveSlots.lock);
}

}  // namespace

namespace __gnu_cxx {
void __freeres() noexcept;  // the C++ runtime's release of its exception arena
}

namespace {

// Wipes and frees the thread's last result when the thread ends, and every
// thread's last result when the DLL is unloaded; on unload also hands back the
// C++ runtime's emergency exception arena, which it would otherwise leave
// behind at every FreeLibrary. At process exit nothing is touched: other
// threads are gone, perhaps holding the heap's lock, and the memory goes with
// the process. Nothing else happens at any notification.
void NTAPI ReleaseThreadResult(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        ReleaseOwnSlot();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        ReleaseEverySlot();
        __gnu_cxx::__freeres();
    }
}

// Listed among the runtime's TLS callbacks: the linker sorts .CRT$XL* by name
// and the list runs from .CRT$XLA to the null entry in .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK zorvaneTlsCallback = ReleaseThreadResult;

struct Failure {
    const char* message;  // with its length in the word before it
    ULONG_PTR kind;
};

// Every failing status of the three services has its own message and kind.
// Ok never reaches here (the frame returns a null result exactly when the
// status is not Ok), nor do the core's statuses of a caller's buffer or
// arguments, which the frame always passes right.
Failure Classify(Status status) noexcept {
    switch (status) {
        case Status::NotHex:
            return {kNotHex.text, ZORVANE_ERROR_NOT_HEX};
        case Status::LastCharNull:
            return {kLastCharNull.text, ZORVANE_ERROR_LAST_CHAR_NULL};
        case Status::OutOfMemory:
            return {kOutOfMemory.text, ZORVANE_ERROR_OUT_OF_MEMORY};
        case Status::Ok:
        case Status::BufferTooSmall:
        case Status::NotWholeBlocks:
        case Status::InvalidArgument:
            break;
    }
    __builtin_trap();  // a broken invariant is never reported as some other failure
}

// Fills the thread's error object and everything of the record that does not
// depend on where it is raised.
EXCEPTION_RECORD* PrepareFailure(Status status) noexcept {
    ThreadState& state = CurrentThread();
    const Failure failure = Classify(status);
    state.error.type = kTypeTable;
    state.error.message = failure.message;
    state.error.kind = failure.kind;
    state.record = EXCEPTION_RECORD{};
    state.record.ExceptionCode = ZORVANE_EXCEPTION_CODE;
    state.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    state.record.NumberParameters = ZORVANE_EXCEPTION_PARAMETERS;
    state.record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&state.error);
    return &state.record;
}

// Each service runs to the end here; kept out of line so that the export's
// own frame has no exception handling of its own when the host unwinds it.
[[gnu::noinline]] const char* RunMd5(const char* text, Status& status) noexcept {
    return zorvane::frame::Md5Text(CurrentSlot(), text, status);
}

[[gnu::noinline]] const char* RunEncrypt(const char* text, const char* key, Status& status) noexcept {
    return zorvane::frame::EncryptText(CurrentSlot(), text, key, status);
}

[[gnu::noinline]] const char* RunDecrypt(const char* hex, const char* key, Status& status) noexcept {
    return zorvane::frame::DecryptText(CurrentSlot(), hex, key, status);
}

}  // namespace

// The raise stub: completes the record with its caller's raise point and
// register state and enters RtlRaiseException as if called from there.
extern "C" [[noreturn]] void zorvane_raise(EXCEPTION_RECORD* record) noexcept;

namespace {

// The body of every export. Inlined, so that the raise point lies in the
// export itself, whose frame holds nothing by the time it raises.
template <class Run, class... Args>
[[gnu::always_inline]] inline const char* Export(Run run, Args... args) {
    Status status = Status::Ok;
    const char* result = run(args..., status);
    if (result == nullptr) {
        zorvane_raise(PrepareFailure(status));
    }
    return result;
}

}  // namespace

extern "C" {

const char* WINAPI MD5PrintString(const char* text) { return Export(RunMd5, text); }

const char* WINAPI EncryStrHex(const char* text, const char* key) {
    return Export(RunEncrypt, text, key);
}

const char* WINAPI DecryStrHex(const char* hex, const char* key) {
    return Export(RunDecrypt, hex, key);
}

// The loader's entry point (called by the runtime's DllMainCRTStartup once the
// runtime has started). The library has nothing to set up or tear down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

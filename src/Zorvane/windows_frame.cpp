// Zorvane.dll: the three stdcall exports, the entry point, and how a failure
// leaves a call as a structured exception.
//
// A host that catches the exception unwinds past this code without running
// any destructor. So a call first runs to the end inside frame::Run, which
// catches every C++ exception and releases every string, and only then does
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

static_assert(offsetof(ZorvaneError, message) == sizeof(ULONG_PTR),
              "the message address is the second word of the error object");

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

ResultSlot& CurrentSlot() noexcept {
    ThreadState& state = CurrentThread();
    if (!state.slotLive) {
        ::new (static_cast<void*>(state.slot)) ResultSlot();  // an empty string: no allocation
        state.slotLive = true;
    }
    return *std::launder(reinterpret_cast<ResultSlot*>(state.slot));
}

}  // namespace

namespace __gnu_cxx {
void __freeres() noexcept;  // the C++ runtime's release of its exception arena
}

namespace {

// Wipes and frees the thread's last result when the thread ends or the DLL is
// unloaded by it; on unload also hands back the C++ runtime's emergency
// exception arena, which it would otherwise leave behind at every FreeLibrary.
// At process exit nothing is touched: other threads are gone, perhaps holding
// the heap's lock, and the memory goes with the process. Nothing else happens
// at any notification.
void NTAPI ReleaseThreadResult(PVOID, DWORD reason, PVOID reserved) {
    const bool unloading = reason == DLL_PROCESS_DETACH && reserved == nullptr;
    if (reason != DLL_THREAD_DETACH && !unloading) {
        return;
    }
    ThreadState& state = CurrentThread();
    if (state.slotLive) {
        std::launder(reinterpret_cast<ResultSlot*>(state.slot))->~ResultSlot();
        state.slotLive = false;
    }
    if (unloading) {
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

Failure Classify(const char* message) noexcept {
    if (message == zorvane::common::messages::kLastCharNull) {
        return {kLastCharNull.text, ZORVANE_ERROR_LAST_CHAR_NULL};
    }
    if (message == zorvane::common::messages::kOutOfMemory) {
        return {kOutOfMemory.text, ZORVANE_ERROR_OUT_OF_MEMORY};
    }
    return {kNotHex.text, ZORVANE_ERROR_NOT_HEX};  // frame::Run reports no other message
}

// Fills the thread's error object and everything of the record that does not
// depend on where it is raised.
EXCEPTION_RECORD* PrepareFailure(const char* message) noexcept {
    ThreadState& state = CurrentThread();
    const Failure failure = Classify(message);
    state.error.kind = failure.kind;
    state.error.message = failure.message;
    state.record = EXCEPTION_RECORD{};
    state.record.ExceptionCode = ZORVANE_EXCEPTION_CODE;
    state.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    state.record.NumberParameters = ZORVANE_EXCEPTION_PARAMETERS;
    state.record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&state.error);
    return &state.record;
}

// Each service runs to the end here; kept out of line so that the export's
// own frame has no exception handling of its own when the host unwinds it.
[[gnu::noinline]] const char* RunMd5(const char* text, const char** message) noexcept {
    return zorvane::frame::Run(CurrentSlot(), message,
                               [text] { return zorvane::frame::Md5Text(text); });
}

[[gnu::noinline]] const char* RunEncrypt(const char* text, const char* key,
                                         const char** message) noexcept {
    return zorvane::frame::Run(CurrentSlot(), message,
                               [text, key] { return zorvane::frame::EncryptText(text, key); });
}

[[gnu::noinline]] const char* RunDecrypt(const char* hex, const char* key,
                                         const char** message) noexcept {
    return zorvane::frame::Run(CurrentSlot(), message,
                               [hex, key] { return zorvane::frame::DecryptText(hex, key); });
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
    const char* message = nullptr;
    const char* result = run(args..., &message);
    if (result == nullptr) {
        zorvane_raise(PrepareFailure(message));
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

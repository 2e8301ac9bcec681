// Zorvane.dll: the three stdcall exports and the entry point.
//
// A host that catches a failure's exception unwinds past this code without
// running any destructor. So a call first runs to the end inside the frame's
// service, which throws nothing and releases everything of the call, and only
// then does the export raise, from a frame that owns nothing. What the raise
// needs (the error object and the exception record) is the thread's own and
// made before the service runs, so raising "Out of memory" never allocates.
#include <windows.h>

#include "frame/frame.hpp"
#include "Zorvane/windows_error.hpp"
#include "Zorvane/windows_thread.hpp"

namespace {

using zorvane::frame::ResultSlot;
using namespace zorvane::windows;

// Runs a service on the thread's slot. Null when it failed: then `raise` is
// the record to raise, the thread's own, or `spare` for a thread that has no
// memory for a state.
template <class Service>
[[gnu::always_inline]] inline const char* Serve(Service service, EXCEPTION_RECORD*& raise,
                                                EXCEPTION_RECORD& spare) noexcept {
    ThreadState* thread = CurrentThread();
    if (thread == nullptr) {
        FillRecord(spareOutOfMemory, spare);
        raise = &spare;
        return nullptr;
    }
    zorvane_status status = ZORVANE_OK;
    const char* result = service(thread->slot, status);
    if (result == nullptr) {
        FillError(status, thread->error);
        FillRecord(thread->error, thread->record);
        raise = &thread->record;
    }
    return result;
}

// Out of line, so that the export's own frame has no exception handling of
// its own when the host unwinds it.
[[gnu::noinline]] const char* ServeMd5(const char* text, EXCEPTION_RECORD** raise,
                                       EXCEPTION_RECORD* spare) noexcept {
    return Serve([&](ResultSlot& slot, zorvane_status& status) { return zorvane::frame::Md5Text(slot, text, status); },
                 *raise, *spare);
}

[[gnu::noinline]] const char* ServeEncrypt(const char* text, const char* key, EXCEPTION_RECORD** raise,
                                           EXCEPTION_RECORD* spare) noexcept {
    return Serve(
        [&](ResultSlot& slot, zorvane_status& status) { return zorvane::frame::EncryptText(slot, text, key, status); },
        *raise, *spare);
}

[[gnu::noinline]] const char* ServeDecrypt(const char* hex, const char* key, EXCEPTION_RECORD** raise,
                                           EXCEPTION_RECORD* spare) noexcept {
    return Serve(
        [&](ResultSlot& slot, zorvane_status& status) { return zorvane::frame::DecryptText(slot, hex, key, status); },
        *raise, *spare);
}

// The body of every export. Inlined, so that the raise point lies in the
// export itself, whose frame holds nothing by the time it raises. The spare
// record lives only while the exception is dispatched, which is as long as a
// host may read a record.
template <class Run, class... Args>
[[gnu::always_inline]] inline const char* Export(Run run, Args... args) {
    EXCEPTION_RECORD spare;
    EXCEPTION_RECORD* raise = nullptr;
    const char* result = run(args..., &raise, &spare);
    if (result == nullptr) {
        zorvane_raise(raise);
    }
    return result;
}

}  // namespace

extern "C" {

const char* WINAPI MD5PrintString(const char* text) { return Export(ServeMd5, text); }

const char* WINAPI EncryStrHex(const char* text, const char* key) { return Export(ServeEncrypt, text, key); }

const char* WINAPI DecryStrHex(const char* hex, const char* key) { return Export(ServeDecrypt, hex, key); }

// The loader's entry point, called by the runtime's DllMainCRTStartup once
// the runtime has started. Nothing happens at load or when a thread starts.
// A thread that ends wipes and frees its last result; unloading wipes and
// frees every thread's and gives the TLS index back. The DLL links in no C++
// exception machinery (windows_runtime.cpp), so the runtime holds nothing
// else to give back. At process exit nothing is touched: other threads are
// gone, perhaps holding the heap's lock, and the memory goes with the process.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        ReleaseCurrentThread();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        ReleaseEveryThread();
    }
    return TRUE;
}

}  // extern "C"

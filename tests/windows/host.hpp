// The test host: loads Zorvane.dll by name, as existing hosts do, and calls it
// through plain function pointers and the assembly helpers of call_*.S.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <zorvane/zorvane.h>

namespace host {

using Md5Fn = const char*(WINAPI*)(const char*);
using CipherFn = const char*(WINAPI*)(const char*, const char*);

// Directory of the test program; the known-answer files sit in its "data".
std::string ProgramDirectory();

// Zorvane.dll loaded with LoadLibrary and its three exports found by name.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HMODULE module() const { return module_; }
    Md5Fn md5 = nullptr;
    CipherFn encrypt = nullptr;
    CipherFn decrypt = nullptr;

private:
    HMODULE module_ = nullptr;
};

// One call as a host sees it: a result, or the structured exception it raised.
struct Outcome {
    bool raised = false;
    std::string result;  // copied at once, as the contract asks
    bool resultWasNull = false;
    EXCEPTION_RECORD record{};
};

// Calls fn(a) or fn(a, b) through call_*.S under a frame-based (x86) or
// table-based (x64) handler that catches and unwinds any exception.
Outcome Guarded(Md5Fn fn, const char* text);
Outcome Guarded(CipherFn fn, const char* a, const char* b);

// Stack pointer before the call minus stack pointer after it.
std::intptr_t StackDrift(Md5Fn fn, const char* text);
std::intptr_t StackDrift(CipherFn fn, const char* a, const char* b);

// Bytes in use in every heap of the process (HeapWalk).
std::size_t HeapBytesInUse();
// Committed private memory of the process, summed over its address space
// (VirtualQuery): what heaps and stacks hold from the system.
std::size_t CommittedPrivateBytes();
// The longest range of address space that can be reserved now, to 64 KiB.
// Wine allocates from areas that VirtualQuery shows as reserved, so this asks
// VirtualAlloc itself.
std::size_t LargestReservableRange();

// The message of a caught Zorvane exception read through the documented
// layout, word by word: word 1 of the error object is the message address,
// the word before the message its length. Empty if the layout does not hold.
std::string MessageByLayout(const EXCEPTION_RECORD& record);

// A host runtime's dispose call (call_*.S): the function at [[object] - one
// word], called with the object in EAX (RCX) and 1 in EDX (RDX), nothing on
// the stack, and distinct values in every callee-saved register.
struct DisposeProbe {
#if defined(_WIN64)
    static constexpr int kSaved = 8;  // RBX RBP RDI RSI R12 R13 R14 R15
    static constexpr int kXmm = 10;   // XMM6-XMM15
#else
    static constexpr int kSaved = 4;  // EBX ESI EDI EBP
    static constexpr int kXmm = 0;
#endif
    std::uintptr_t spBefore = 0;
    std::uintptr_t spAfter = 0;
    std::uintptr_t before[kSaved] = {};
    std::uintptr_t after[kSaved] = {};
    // Two halves per register (one unused word on x86, where none is kept).
    std::uint64_t xmmBefore[kXmm == 0 ? 1 : 2 * kXmm] = {};
    std::uint64_t xmmAfter[kXmm == 0 ? 1 : 2 * kXmm] = {};
};
DisposeProbe CallDispose(const void* object);
// Names of the registers the dispose call changed, and "stack pointer" if it moved.
std::string DisposeDamage(const DisposeProbe& probe);

}  // namespace host

// The known-answer files are copied beside the test program.
#define ZORVANE_TEST_DATA_DIR (host::ProgramDirectory() + "/data")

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

}  // namespace host

// The known-answer files are copied beside the test program.
#define ZORVANE_TEST_DATA_DIR (host::ProgramDirectory() + "/data")

/*
 * Loads the DLL, calls its exports and measures what a call leaves behind. The Guarded and
 * StackDrift overloads reduce each typed function pointer to an address and an argument count, so
 * one assembly helper per job serves both signatures. The memory functions take snapshots of the
 * whole process, meant to be compared before and after some work. CallDispose fills a DisposeProbe
 * with known register values, and DisposeDamage then reports which of them did not survive.
 */
#include "host.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
const char* host_call_measured(const void* fn, int argc, const char* a, const char* b,
                               std::uintptr_t* before, std::uintptr_t* after);
int host_guarded_call(const void* fn, int argc, const char* a, const char* b,
                      const char** result, EXCEPTION_RECORD* caught);
void host_dispose_call(const void* object, host::DisposeProbe* probe);
}

#if defined(_WIN64)
// The helper receives only the probe's address, so field positions are part of its interface. On
// x64 two 8-byte stack pointers put before at 16, eight registers put after at 16 + 64 = 80, and
// ten 16-byte XMM values separate 144 from 304.
static_assert(offsetof(host::DisposeProbe, before) == 16 && offsetof(host::DisposeProbe, after) == 80 &&
              offsetof(host::DisposeProbe, xmmBefore) == 144 && offsetof(host::DisposeProbe, xmmAfter) == 304);
#else
static_assert(offsetof(host::DisposeProbe, before) == 8 && offsetof(host::DisposeProbe, after) == 24);
#endif

namespace host {

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    const auto slash = dir.find_last_of("\\/");
    // The slash itself is dropped, so callers add their own. A failed lookup gives n = 0, an empty
    // string and hence ".".
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

Library::Library() {
    module_ = LoadLibraryA("Zorvane.dll");
    if (module_ == nullptr) {
        throw std::runtime_error("LoadLibrary(Zorvane.dll) failed: " + std::to_string(GetLastError()));
    }
    md5 = reinterpret_cast<Md5Fn>(reinterpret_cast<void*>(GetProcAddress(module_, "MD5PrintString")));
    encrypt = reinterpret_cast<CipherFn>(reinterpret_cast<void*>(GetProcAddress(module_, "EncryStrHex")));
    decrypt = reinterpret_cast<CipherFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DecryStrHex")));
    if (md5 == nullptr || encrypt == nullptr || decrypt == nullptr) {
        // A constructor that throws never gets its destructor run, so the module has to be
        // released here.
        FreeLibrary(module_);
        throw std::runtime_error("Zorvane.dll lacks an export");
    }
}

Library::~Library() { FreeLibrary(module_); }

namespace {

Outcome GuardedRaw(const void* fn, int argc, const char* a, const char* b) {
    Outcome outcome;
    const char* result = nullptr;
    // After an exception, result stays empty and resultWasNull stays false, so callers must look
    // at raised first. Without one, resultWasNull tells a null return from an empty string.
    outcome.raised = host_guarded_call(fn, argc, a, b, &result, &outcome.record) != 0;
    if (!outcome.raised) {
        outcome.resultWasNull = result == nullptr;
        if (result != nullptr) {
            outcome.result = result;
        }
    }
    return outcome;
}

std::intptr_t DriftRaw(const void* fn, int argc, const char* a, const char* b) {
    std::uintptr_t before = 0;
    std::uintptr_t after = 0;
    host_call_measured(fn, argc, a, b, &before, &after);
    // The subtraction wraps as unsigned and the cast restores the sign: before 0x1000 and after
    // 0x1008 give -8, and a balanced call gives 0.
    return static_cast<std::intptr_t>(before - after);
}

}  // namespace

Outcome Guarded(Md5Fn fn, const char* text) {
    return GuardedRaw(reinterpret_cast<const void*>(fn), 1, text, nullptr);
}
Outcome Guarded(CipherFn fn, const char* a, const char* b) {
    return GuardedRaw(reinterpret_cast<const void*>(fn), 2, a, b);
}

std::intptr_t StackDrift(Md5Fn fn, const char* text) {
    return DriftRaw(reinterpret_cast<const void*>(fn), 1, text, nullptr);
}
std::intptr_t StackDrift(CipherFn fn, const char* a, const char* b) {
    return DriftRaw(reinterpret_cast<const void*>(fn), 2, a, b);
}

std::size_t HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // A count above the buffer size is the size needed, not the number of handles stored, so the
    // query is repeated with room for them.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    std::size_t total = 0;
    for (DWORD i = 0; i < count; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked adds nothing to the total.
        if (!HeapLock(heaps[i])) {
            continue;
        }
        // HeapWalk starts from the first block only when lpData is null, hence a fresh zeroed
        // entry for each heap.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                total += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

std::size_t CommittedPrivateBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    // Each step jumps to the end of the region just described. The loop ends when VirtualQuery
    // fails beyond the last user-mode address.
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
    }
    return total;
}

std::size_t LargestReservableRange() {
    constexpr std::size_t kGranule = 64 * 1024;
    std::size_t fits = 0;
    std::size_t failsAt = sizeof(void*) == 8 ? std::size_t{1} << 47 : std::size_t{1} << 31;
    // Bisection: fits is 0 or a size that was reserved, failsAt a size that failed or the assumed
    // upper limit. Both are multiples of 64 KiB, so a gap above one granule is at least two and
    // the rounded midpoint lies strictly between them; 0 and 192 KiB try 64 KiB.
    while (failsAt - fits > kGranule) {
        const std::size_t size = (fits + (failsAt - fits) / 2) / kGranule * kGranule;
        if (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
            VirtualFree(p, 0, MEM_RELEASE);
            fits = size;
        } else {
            failsAt = size;
        }
    }
    return fits;
}

std::string MessageByLayout(const EXCEPTION_RECORD& record) {
    if (record.NumberParameters < 2 || record.ExceptionInformation[1] == 0) {
        return {};
    }
    const auto* object = reinterpret_cast<const unsigned char*>(record.ExceptionInformation[1]);
    ULONG_PTR messageAddress = 0;
    std::memcpy(&messageAddress, object + sizeof(ULONG_PTR), sizeof messageAddress);
    const char* message = reinterpret_cast<const char*>(messageAddress);
    ULONG_PTR length = 0;
    std::memcpy(&length, message - sizeof(ULONG_PTR), sizeof length);
    // The stored length must agree with the terminator, so a message with an embedded null also
    // comes back empty.
    if (length != std::strlen(message)) {
        return {};
    }
    return std::string(message, length);
}

DisposeProbe CallDispose(const void* object) {
    DisposeProbe probe;
    for (int i = 0; i < DisposeProbe::kSaved; ++i) {
        // On x86 the cast keeps the low 32 bits, where the first product is zero; the second term
        // alone keeps the values distinct, 0x03030303 then 0x04040404.
        probe.before[i] = static_cast<std::uintptr_t>(0x5A17C0DE00000000ull * (i + 1) + 0x01010101u * (i + 3));
    }
    for (int i = 0; i < 2 * DisposeProbe::kXmm; ++i) {
        probe.xmmBefore[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    }
    host_dispose_call(object, &probe);
    return probe;
}

std::string DisposeDamage(const DisposeProbe& probe) {
#if defined(_WIN64)
    // The order must match the slots of before and after, since the index alone links a name to a
    // value.
    static const char* const kNames[] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
#else
    static const char* const kNames[] = {"ebx", "esi", "edi", "ebp"};
#endif
    std::string damage;
    if (probe.spAfter != probe.spBefore) {
        damage += " stack pointer";
    }
    for (int i = 0; i < DisposeProbe::kSaved; ++i) {
        if (probe.after[i] != probe.before[i]) {
            damage += std::string(" ") + kNames[i];
        }
    }
    for (int i = 0; i < DisposeProbe::kXmm; ++i) {
        // Register 6 + i owns words 2i and 2i + 1, so xmm8 is checked through words 4 and 5. A
        // change in either half counts.
        if (probe.xmmAfter[2 * i] != probe.xmmBefore[2 * i] ||
            probe.xmmAfter[2 * i + 1] != probe.xmmBefore[2 * i + 1]) {
            damage += " xmm" + std::to_string(6 + i);
        }
    }
    return damage;
}

}  // namespace host

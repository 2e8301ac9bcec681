// How a failure reaches a host: the structured exception, its record and
// error object, unwinding and going on, memory exhaustion, and a host that
// handles nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.hpp"

extern "C" {
const char* host_c_message(const EXCEPTION_RECORD* record);  // header_c.c
unsigned long host_c_message_length(const EXCEPTION_RECORD* record);
}

namespace {

// First-chance sightings of Zorvane exceptions, as a vectored handler sees them.
struct Sightings {
    static inline EXCEPTION_RECORD last{};
    static inline LONG count = 0;

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        if (info->ExceptionRecord->ExceptionCode == ZORVANE_EXCEPTION_CODE) {
            last = *info->ExceptionRecord;
            InterlockedIncrement(&count);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
};

class Failures : public ::testing::Test {
protected:
    void SetUp() override { vectored_ = AddVectoredExceptionHandler(1, &Sightings::Handler); }
    void TearDown() override { RemoveVectoredExceptionHandler(vectored_); }

    bool InImage(const void* address) const {
        const auto* base = reinterpret_cast<const unsigned char*>(dll.module());
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const auto* p = static_cast<const unsigned char*>(address);
        return p >= base && p < base + nt->OptionalHeader.SizeOfImage;
    }

    static HMODULE ModuleOf(const void* address) {
        HMODULE module = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &module);
        return module;
    }

    // Every fact of the record that Zorvane promises.
    void ExpectZorvaneRecord(const host::Outcome& outcome, const char* message, ULONG_PTR kind) {
        ASSERT_TRUE(outcome.raised);
        const EXCEPTION_RECORD& r = outcome.record;
        EXPECT_EQ(r.ExceptionCode, ZORVANE_EXCEPTION_CODE);
        EXPECT_EQ(r.ExceptionFlags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
        EXPECT_EQ(r.ExceptionRecord, nullptr);
        ASSERT_EQ(r.NumberParameters, 7u);
        // Raised by the system's RaiseException, which names a point of its
        // own as the address (in kernel32, or in the kernelbase that kernel32
        // passes it on to since Windows 7); parameter 0 is the raise point in
        // the DLL.
        const HMODULE raisedIn = ModuleOf(r.ExceptionAddress);
        EXPECT_TRUE(raisedIn != nullptr &&
                    (raisedIn == GetModuleHandleA("kernel32.dll") || raisedIn == GetModuleHandleA("kernelbase.dll")))
            << r.ExceptionAddress;
        EXPECT_TRUE(InImage(reinterpret_cast<const void*>(r.ExceptionInformation[0])))
            << reinterpret_cast<const void*>(r.ExceptionInformation[0]);
        EXPECT_EQ(host::MessageByLayout(r), message);
        EXPECT_STREQ(ZorvaneExceptionMessage(&r), message);
        EXPECT_STREQ(host_c_message(&r), message);
        EXPECT_EQ(host_c_message_length(&r), std::strlen(message));
        const ZorvaneError* error = ZorvaneExceptionError(&r);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, kind);
        EXPECT_EQ(ZorvaneMessageLength(error->message), std::strlen(message));
        // The record the handler got is the one raised, first chance included.
        EXPECT_EQ(std::memcmp(&Sightings::last, &r, sizeof r), 0);
    }

    host::Library dll;

private:
    PVOID vectored_ = nullptr;
};

TEST_F(Failures, NotHexRaisesTheDocumentedRecord) {
    const LONG before = Sightings::count;
    for (const char* hex : {"zz", "0G", "94D4436BC3B5B69 ", "94D4436BC3B5B693x0", "-1"}) {
        SCOPED_TRACE(hex);
        const host::Outcome outcome = host::Guarded(dll.decrypt, hex, "12345678");
        ExpectZorvaneRecord(outcome, "Error: not a Hex String", ZORVANE_ERROR_NOT_HEX);
    }
    EXPECT_EQ(Sightings::count - before, 5);
}

// The raise point is just after a call instruction inside the export that
// failed, so that it names the right function.
TEST_F(Failures, RaisePointFollowsACallInTheExport) {
    const host::Outcome outcome = host::Guarded(dll.decrypt, "zz", nullptr);
    ASSERT_TRUE(outcome.raised);
    const auto* address = reinterpret_cast<const unsigned char*>(outcome.record.ExceptionInformation[0]);
    const auto* entry = reinterpret_cast<const unsigned char*>(dll.decrypt);
    EXPECT_GT(address, entry);
    EXPECT_LT(address, entry + 256);
    // call rel32 (E8 xx xx xx xx) right before the raise point.
    EXPECT_EQ(address[-5], 0xE8);
}

// What an exception tracker of a host sees when it hooks kernel32's
// RaiseException in the DLL's import table, as such trackers do to record
// where each exception came from.
struct RaiseHook {
    using Raise = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
    static inline Raise real = nullptr;
    static inline long calls = 0;
    static inline const void* caller = nullptr;
    static inline DWORD code = 0, flags = 0, count = 0;
    static inline ULONG_PTR arguments[EXCEPTION_MAXIMUM_PARAMETERS] = {};

    static void WINAPI Hook(DWORD c, DWORD f, DWORD n, const ULONG_PTR* args) {
        ++calls;
        caller = __builtin_return_address(0);
        code = c;
        flags = f;
        count = n;
        for (DWORD i = 0; i < n && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
            arguments[i] = args[i];
        }
        real(c, f, n, args);
    }

    // The import address table slot of KERNEL32.dll!RaiseException in `module`.
    static void** Slot(HMODULE module) {
        auto* base = reinterpret_cast<unsigned char*>(module);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             d->Name != 0; ++d) {
            if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) {
                continue;
            }
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (std::size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
                if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                    continue;
                }
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "RaiseException") == 0) {
                    return reinterpret_cast<void**>(&slots[i].u1.Function);
                }
            }
        }
        return nullptr;
    }

    static void Store(void** slot, void* value) {
        DWORD old = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
};

// A failure leaves through the DLL's import of kernel32's RaiseException,
// called as if from the raise point in the export, with the code, flags and
// parameters of the record the host then catches; a good call never calls it.
TEST_F(Failures, RaisedThroughKernel32RaiseException) {
    void** slot = RaiseHook::Slot(dll.module());
    ASSERT_NE(slot, nullptr) << "Zorvane.dll does not import KERNEL32.dll!RaiseException";
    RaiseHook::real = reinterpret_cast<RaiseHook::Raise>(*slot);
    RaiseHook::calls = 0;
    RaiseHook::Store(slot, reinterpret_cast<void*>(&RaiseHook::Hook));
    const host::Outcome good = host::Guarded(dll.encrypt, "abc", "12345678");
    const long callsOfGood = RaiseHook::calls;
    const host::Outcome failed = host::Guarded(dll.decrypt, "94D4436BC3B5B693zz", "12345678");
    RaiseHook::Store(slot, reinterpret_cast<void*>(RaiseHook::real));
    EXPECT_FALSE(good.raised);
    EXPECT_EQ(callsOfGood, 0);
    ExpectZorvaneRecord(failed, "Error: not a Hex String", ZORVANE_ERROR_NOT_HEX);
    EXPECT_EQ(RaiseHook::calls, 1);
    EXPECT_EQ(RaiseHook::caller, reinterpret_cast<const void*>(failed.record.ExceptionInformation[0]));
    EXPECT_EQ(RaiseHook::code, static_cast<DWORD>(ZORVANE_EXCEPTION_CODE));
    EXPECT_EQ(RaiseHook::flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
    ASSERT_EQ(RaiseHook::count, 7u);
    for (DWORD i = 0; i < RaiseHook::count; ++i) {
        EXPECT_EQ(RaiseHook::arguments[i], failed.record.ExceptionInformation[i]) << i;
    }
}

// Pages for the order in which a call reads its arguments: a key and a text
// that end right before a page that cannot be read, and two unreadable
// pages, one taken as a key and one as a text, so that an access violation's
// address tells which argument the call touched first.
class GuardPages {
public:
    GuardPages() {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, 4 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        ok_ = base_ != nullptr && VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old) &&
              VirtualProtect(base_ + 3 * page_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardPages() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardPages(const GuardPages&) = delete;
    GuardPages& operator=(const GuardPages&) = delete;

    bool ok() const { return ok_; }
    // `text` and its zero byte, as the last bytes before the key's guard page.
    const char* KeyAtEnd(const char* text) { return AtEnd(base_ + page_, text); }
    const char* TextAtEnd(const char* text) { return AtEnd(base_ + 3 * page_, text); }
    const char* BadKey() const { return base_ + page_; }
    const char* BadText() const { return base_ + 3 * page_; }

private:
    static const char* AtEnd(char* guard, const char* text) {
        const std::size_t n = std::strlen(text) + 1;
        std::memcpy(guard - n, text, n);
        return guard - n;
    }

    std::size_t page_ = 0;
    char* base_ = nullptr;
    bool ok_ = false;
};

// EncryStrHex reads the key, then the text, and reads the key also for an
// empty text; DecryStrHex reads the key only once every pair has converted,
// also when there is no whole block or no pair at all. Neither reads past an
// argument's zero byte.
TEST_F(Failures, ArgumentsAreReadInTheirOrderAndNoFurther) {
    GuardPages pages;
    ASSERT_TRUE(pages.ok());
    enum Arg { kBadText, kBadKey, kNull };
    enum Expect { kNotHex, kFaultAtKey, kFaultAtText, kResult };
    struct Case {
        const char* name;
        bool decrypt;
        const char* text;  // or nullptr for `textArg`
        Arg textArg;
        const char* key;
        Arg keyArg;
        Expect expect;
        const char* result;
    };
    const Case cases[] = {
        {"encrypt: key before text", false, nullptr, kBadText, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"encrypt: empty text reads the key", false, "", kBadText, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"encrypt: null text reads the key", false, nullptr, kNull, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"encrypt: then the text", false, nullptr, kBadText, "12345678", kBadKey, kFaultAtText, nullptr},
        {"decrypt: text before key", true, nullptr, kBadText, nullptr, kBadKey, kFaultAtText, nullptr},
        {"decrypt: bad pair, key untouched", true, "zz", kBadText, nullptr, kBadKey, kNotHex, nullptr},
        {"decrypt: bad pair after a block", true, "94D4436BC3B5B693ZZ", kBadText, nullptr, kBadKey, kNotHex, nullptr},
        {"decrypt: bad pair of a partial block", true, "94D4436BC3B5B693A0z0", kBadText, nullptr, kBadKey, kNotHex,
         nullptr},
        {"decrypt: whole block reads the key", true, "94D4436BC3B5B693", kBadText, nullptr, kBadKey, kFaultAtKey,
         nullptr},
        {"decrypt: no whole block reads the key", true, "A0B1", kBadText, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"decrypt: an odd last byte, no pair", true, "z", kBadText, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"decrypt: empty text reads the key", true, "", kBadText, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"decrypt: null text reads the key", true, nullptr, kNull, nullptr, kBadKey, kFaultAtKey, nullptr},
        {"encrypt: nothing read past the zeros", false, "abcdefgh", kBadText, "12345678", kBadKey, kResult,
         "94D4436BC3B5B693"},
        {"decrypt: nothing read past the zeros", true, "94D4436BC3B5B693", kBadText, "12345678", kBadKey, kResult,
         "abcdefgh"},
        {"encrypt: empty text and key at the edge", false, "", kBadText, "", kBadKey, kResult, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* text = c.text != nullptr ? pages.TextAtEnd(c.text) : c.textArg == kNull ? nullptr : pages.BadText();
        const char* key = c.key != nullptr ? pages.KeyAtEnd(c.key) : pages.BadKey();
        const host::Outcome outcome = host::Guarded(c.decrypt ? dll.decrypt : dll.encrypt, text, key);
        switch (c.expect) {
            case kNotHex:
                ExpectZorvaneRecord(outcome, "Error: not a Hex String", ZORVANE_ERROR_NOT_HEX);
                break;
            case kFaultAtKey:
            case kFaultAtText: {
                if (outcome.record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
                    outcome.record.NumberParameters < 2) {
                    ADD_FAILURE() << "no access violation: " << (outcome.raised ? "raised " : "returned ")
                                  << std::hex << outcome.record.ExceptionCode << " " << outcome.result;
                    continue;
                }
                const auto* at = reinterpret_cast<const char*>(outcome.record.ExceptionInformation[1]);
                const char* page = c.expect == kFaultAtKey ? pages.BadKey() : pages.BadText();
                EXPECT_TRUE(at >= page && at < page + 64) << static_cast<const void*>(at) << " is not at "
                                                          << static_cast<const void*>(page);
                break;
            }
            case kResult:
                EXPECT_FALSE(outcome.raised) << std::hex << outcome.record.ExceptionCode;
                EXPECT_EQ(outcome.result, c.result);
                break;
        }
    }
    // The calls that faulted left nothing behind that the next ones see.
    EXPECT_STREQ(dll.encrypt("abcdefgh", "12345678"), "94D4436BC3B5B693");
    EXPECT_STREQ(dll.decrypt("94D4436BC3B5B693", "12345678"), "abcdefgh");
}

TEST_F(Failures, AfterUnwindingCallsGoOnUnchangedAndNothingGrows) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const std::string cipher = dll.encrypt(text.c_str(), "secret k");
    const std::string digest = dll.md5(text.c_str());
    auto round = [&] {
        const host::Outcome failed = host::Guarded(dll.decrypt, "0x", "secret k");
        const host::Outcome md5 = host::Guarded(dll.md5, text.c_str());
        const host::Outcome enc = host::Guarded(dll.encrypt, text.c_str(), "secret k");
        const host::Outcome dec = host::Guarded(dll.decrypt, cipher.c_str(), "secret k");
        return failed.raised && !md5.raised && md5.result == digest && !enc.raised &&
               enc.result == cipher && !dec.raised && dec.result == text;
    };
    ASSERT_TRUE(round());
    const std::size_t heapBefore = host::HeapBytesInUse();
    const std::size_t privateBefore = host::CommittedPrivateBytes();
    int good = 0;
    constexpr int kRounds = 5000;
    for (int i = 0; i < kRounds; ++i) {
        good += round() ? 1 : 0;
    }
    const std::size_t heapAfter = host::HeapBytesInUse();
    const std::size_t privateAfter = host::CommittedPrivateBytes();
    EXPECT_EQ(good, kRounds);
    // One leaked byte per failed call would show as 5000 bytes here.
    EXPECT_LE(heapAfter, heapBefore + 1024) << heapBefore << " -> " << heapAfter;
    EXPECT_GT(privateBefore, 0u);
    EXPECT_LE(privateAfter, privateBefore + 64 * 1024) << privateBefore << " -> " << privateAfter;
}

// Reserve every free range of the address space, largest first, so that no
// heap can grow; give it all back on destruction.
class AddressSpaceHog {
public:
    AddressSpaceHog() {
        for (SIZE_T size = SIZE_T{1} << (sizeof(void*) == 8 ? 44 : 30); size >= 65536; size /= 2) {
            while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
                ranges_.push_back(p);
            }
        }
    }
    ~AddressSpaceHog() {
        for (void* p : ranges_) {
            VirtualFree(p, 0, MEM_RELEASE);
        }
    }
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

private:
    std::vector<void*> ranges_;
};

TEST_F(Failures, OutOfMemoryIsRaisedLikeAnyOtherError) {
    // 4 MiB of text: its cipher and hex copies need fresh address space.
    const std::string text(4u << 20, 'x');
    const std::string digest = dll.md5(text.c_str());
    host::Outcome encrypted;
    host::Outcome decrypted;
    {
        std::vector<void*> reserve;
        reserve.reserve(4096);  // the hog's own bookkeeping, allocated up front
        AddressSpaceHog hog;
        encrypted = host::Guarded(dll.encrypt, text.c_str(), "12345678");
        decrypted = host::Guarded(dll.decrypt, std::string(64, 'A').c_str(), "12345678");
    }
    ExpectZorvaneRecord(encrypted, "Out of memory", ZORVANE_ERROR_OUT_OF_MEMORY);
    // Small calls still work from the heap that is already there.
    EXPECT_FALSE(decrypted.raised);
    // With memory back, calls succeed again.
    const std::string part = text.substr(0, 64 * 1024);
    const host::Outcome again = host::Guarded(dll.encrypt, part.c_str(), "12345678");
    ASSERT_FALSE(again.raised);
    EXPECT_EQ(again.result.size(), 2 * part.size());
    EXPECT_EQ(dll.md5(text.c_str()), digest);
}

// Takes every block the C runtime's heap still has, down to 8 bytes, while
// an AddressSpaceHog keeps it from growing; gives them back on destruction.
// Its own list is static, so that it allocates nothing itself.
class HeapHog {
public:
    HeapHog() {
        for (std::size_t size = std::size_t{1} << 20; size >= 8; size /= 2) {
            while (count_ < kMost) {
                void* block = std::malloc(size);
                if (block == nullptr) {
                    break;
                }
                blocks_[count_++] = block;
            }
        }
    }
    ~HeapHog() {
        while (count_ > 0) {
            std::free(blocks_[--count_]);
        }
    }
    HeapHog(const HeapHog&) = delete;
    HeapHog& operator=(const HeapHog&) = delete;

private:
    static constexpr std::size_t kMost = 1 << 16;
    static inline void* blocks_[kMost] = {};
    static inline std::size_t count_ = 0;
};

// A thread that waits, makes its first call into the library, then waits
// again and makes a second one.
struct LateThread {
    explicit LateThread(host::Library* library) : dll(library) {}
    host::Library* dll;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE called = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host::Outcome first, second;
    ~LateThread() {
        CloseHandle(go);
        CloseHandle(called);
        CloseHandle(again);
    }

    static DWORD WINAPI Run(void* self) {
        auto* t = static_cast<LateThread*>(self);
        WaitForSingleObject(t->go, INFINITE);
        t->first = host::Guarded(t->dll->md5, "abc");
        SetEvent(t->called);
        WaitForSingleObject(t->again, INFINITE);
        t->second = host::Guarded(t->dll->md5, "abc");
        return 0;
    }
};

// A thread's first call needs memory for the thread's own state. With none
// left the call fails as any call that runs out of memory does, with an error
// object that the library keeps for this case, and the thread's next call
// works once memory is back.
TEST_F(Failures, FirstCallOfAThreadWithNoMemoryLeftIsOutOfMemory) {
    LateThread late(&dll);
    HANDLE thread = CreateThread(nullptr, 0, &LateThread::Run, &late, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    bool exhausted = false;
    {
        AddressSpaceHog hog;
        HeapHog heap;
        void* probe = std::malloc(16);
        exhausted = probe == nullptr;
        std::free(probe);
        SetEvent(late.go);
        WaitForSingleObject(late.called, INFINITE);
    }
    SetEvent(late.again);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_TRUE(exhausted) << "the heap could not be exhausted";
    ExpectZorvaneRecord(late.first, "Out of memory", ZORVANE_ERROR_OUT_OF_MEMORY);
    EXPECT_TRUE(InImage(ZorvaneExceptionError(&late.first.record)));
    EXPECT_FALSE(late.second.raised);
    EXPECT_EQ(late.second.result, "900150983cd24fb0d6963f7d28e17f72");
}

#if !defined(_WIN64)
// A 32-bit host's text as long as the largest free range of its address space
// allows: its hex form is twice that, so it fits nowhere, and neither does a
// copy of the text. The call must fail as out of memory at once, with no size
// wrapped or buffer overrun on the way.
TEST_F(Failures, TextWhoseHexCannotFitInTheAddressSpaceIsOutOfMemory) {
    const std::string small = "Now is the time for all ";
    const std::string smallCipher = dll.encrypt(small.c_str(), "12345678");
    const std::size_t committedBefore = host::CommittedPrivateBytes();
    const std::size_t largest = host::LargestReservableRange();
    const SIZE_T length = largest - 64 * 1024;
    auto* text = static_cast<char*>(VirtualAlloc(nullptr, length + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(text, nullptr) << length;
    const std::size_t next = host::LargestReservableRange();
    std::memset(text, 'x', length);
    text[length] = '\0';
    const host::Outcome encrypted = host::Guarded(dll.encrypt, text, "12345678");
    VirtualFree(text, 0, MEM_RELEASE);
    std::printf("a text of %u MiB; the next free range %u MiB\n", static_cast<unsigned>(length >> 20),
                static_cast<unsigned>(next >> 20));
    ASSERT_GT(length, next) << "the test needs a text longer than any other free range";
    ExpectZorvaneRecord(encrypted, "Out of memory", ZORVANE_ERROR_OUT_OF_MEMORY);
    // Nothing of the call is held, and the next call is unaffected.
    EXPECT_LE(host::CommittedPrivateBytes(), committedBefore + (1u << 20));
    const host::Outcome again = host::Guarded(dll.encrypt, small.c_str(), "12345678");
    EXPECT_FALSE(again.raised);
    EXPECT_EQ(again.result, smallCipher);
}
#endif

// Every exception the process sees, first chance, whatever raises it: what a
// debugger, a crash reporter or a host's own vectored handler sees.
struct EveryException {
    struct Seen {
        DWORD code;
        long count;
    };
    static inline Seen seen[16] = {};
    static inline long total = 0;

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        const DWORD code = info->ExceptionRecord->ExceptionCode;
        ++total;
        for (Seen& s : seen) {
            if (s.count == 0 || s.code == code) {
                s.code = code;
                ++s.count;
                break;
            }
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    static std::string Summary() {
        std::string text;
        for (const Seen& s : seen) {
            if (s.count != 0) {
                char line[48];
                std::snprintf(line, sizeof line, " 0x%08lX x %ld", static_cast<unsigned long>(s.code), s.count);
                text += line;
            }
        }
        return text;
    }
};

// A failed call raises exactly one structured exception, 0x0EEDFADE, and a
// good call none: whether it fails before or after allocating, and when it
// runs out of memory.
TEST(ExceptionCount, OneStructuredExceptionPerFailedCall) {
    host::Library dll;
    const std::string text(4u << 20, 'x');
    const std::string lateBadHex = std::string(96, '0') + "G0";
    const char* const kBadHex[] = {"zz", "0G", "94D4436BC3B5B693 x", lateBadHex.c_str()};
    constexpr int kRounds = 250;
    PVOID handler = AddVectoredExceptionHandler(1, &EveryException::Handler);
    ASSERT_NE(handler, nullptr);
    int failed = 0;
    int calls = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* hex : kBadHex) {
            failed += host::Guarded(dll.decrypt, hex, "12345678").raised ? 1 : 0;
            ++calls;
        }
        failed += host::Guarded(dll.md5, "abc").raised ? 1 : 0;
        failed += host::Guarded(dll.encrypt, "abc", "12345678").raised ? 1 : 0;
    }
    host::Outcome outOfMemory;
    {
        std::vector<void*> reserve;
        reserve.reserve(4096);
        AddressSpaceHog hog;
        outOfMemory = host::Guarded(dll.encrypt, text.c_str(), "12345678");
    }
    ++calls;
    failed += outOfMemory.raised ? 1 : 0;
    RemoveVectoredExceptionHandler(handler);
    const std::string summary = EveryException::Summary();
    std::printf("%d failed calls (and %d good ones): %ld exceptions seen:%s\n", calls, 2 * kRounds,
                EveryException::total, summary.c_str());
    EXPECT_EQ(failed, calls);
    EXPECT_STREQ(ZorvaneExceptionMessage(&outOfMemory.record), "Out of memory");
    EXPECT_EQ(EveryException::total, calls);
    EXPECT_EQ(EveryException::seen[0].code, static_cast<DWORD>(ZORVANE_EXCEPTION_CODE)) << summary;
    EXPECT_EQ(EveryException::seen[0].count, calls) << summary;
}

// A host that handles no structured exception is ended by the system, whose
// exit code is the exception code.
TEST(UnhandledFailure, EndsTheHostWithTheExceptionCode) {
    const std::string program = host::ProgramDirectory() + "\\zorvane_windows_tests.exe";
    std::string command = "\"" + program + "\" --zorvane-unhandled";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, ZORVANE_EXCEPTION_CODE);
}

}  // namespace

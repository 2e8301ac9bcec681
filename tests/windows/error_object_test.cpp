// The error object as a host runtime that owns the exception objects it
// catches treats it: word 0 as a type table it reads around and follows, the
// word just below as a dispose function it calls when its handler ends.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.hpp"

namespace {

constexpr int kWord = static_cast<int>(sizeof(ULONG_PTR));

bool InImage(HMODULE module, const unsigned char* first, const unsigned char* last) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return first >= base && last < base + nt->OptionalHeader.SizeOfImage;
}

DWORD Protection(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT
               ? info.Protect
               : 0;
}

ULONG_PTR WordAt(const unsigned char* p) {
    ULONG_PTR word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Offsets of the non-zero words a type test would read from -128 to +124
// (on x64 also the whole word at +124), the dispose entry's word included.
std::vector<int> NonZeroWords(const unsigned char* type) {
    std::vector<int> found;
    for (int offset = -128; offset <= 124; offset += kWord) {
        if (WordAt(type + offset) != 0) {
            found.push_back(offset);
        }
    }
    if (kWord == 8 && WordAt(type + 124) != 0) {
        found.push_back(124);
    }
    return found;
}

TEST(ErrorObject, HostRuntimeTestsItsTypeDisposesOfItAndGoesOn) {
    host::Library dll;
    const char* const kText = "Now is the time for all ";
    const std::string cipher = dll.encrypt(kText, "01234567");
    const std::string digest = dll.md5(kText);
    const void* firstObject = nullptr;
    ULONG_PTR firstType = 0;
    // A failure before any result is made and one after the cipher bytes were.
    for (const char* hex : {"zz", "94D4436BC3B5B693 x", "zz"}) {
        SCOPED_TRACE(hex);
        const host::Outcome failed = host::Guarded(dll.decrypt, hex, "01234567");
        ASSERT_TRUE(failed.raised);
        const auto* object = reinterpret_cast<const unsigned char*>(failed.record.ExceptionInformation[1]);
        ULONG_PTR words[3];
        std::memcpy(words, object, sizeof words);
        const auto* type = reinterpret_cast<const unsigned char*>(words[0]);

        // 1. The whole window lies in constant data of the image and is zero
        //    but for the dispose entry, which points at code of the image.
        ASSERT_TRUE(InImage(dll.module(), type - 128, type + 131)) << static_cast<const void*>(type);
        EXPECT_EQ(Protection(type - 128), static_cast<DWORD>(PAGE_READONLY));
        EXPECT_EQ(Protection(type + 131), static_cast<DWORD>(PAGE_READONLY));
        EXPECT_EQ(NonZeroWords(type), std::vector<int>{-kWord});
        const auto* dispose = reinterpret_cast<const unsigned char*>(WordAt(type - kWord));
        EXPECT_TRUE(InImage(dll.module(), dispose, dispose));
        EXPECT_EQ(Protection(dispose), static_cast<DWORD>(PAGE_EXECUTE_READ));

        // 2./3. Dispose through the register convention: nothing moves, no
        //       callee-saved register changes, the object stays as it was.
        const host::DisposeProbe probe = host::CallDispose(object);
        EXPECT_EQ(host::DisposeDamage(probe), "");
        EXPECT_EQ(std::memcmp(words, object, sizeof words), 0);
        EXPECT_STREQ(ZorvaneExceptionMessage(&failed.record), "Error: not a Hex String");
        EXPECT_EQ(ZorvaneExceptionError(&failed.record)->kind, static_cast<ULONG_PTR>(ZORVANE_ERROR_NOT_HEX));

        // 4. The library goes on as before, with the same thread object and table.
        EXPECT_EQ(dll.md5(kText), digest);
        EXPECT_STREQ(dll.decrypt(cipher.c_str(), "01234567"), kText);
        EXPECT_EQ(dll.encrypt(kText, "01234567"), cipher);
        if (firstObject == nullptr) {
            firstObject = object;
            firstType = words[0];
        }
        EXPECT_EQ(object, firstObject);
        EXPECT_EQ(words[0], firstType);
    }
}

}  // namespace

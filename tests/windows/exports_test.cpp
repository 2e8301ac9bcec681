// What a host's loader and linker see: names, ordinals, the export directory
// of the loaded image, and the stdcall stack discipline.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host.hpp"

namespace {

const std::map<std::string, WORD> kExports = {
    {"MD5PrintString", 1}, {"EncryStrHex", 2}, {"DecryStrHex", 3}};

TEST(Exports, ByNameAndByOrdinalAgree) {
    host::Library dll;
    for (const auto& [name, ordinal] : kExports) {
        FARPROC byName = GetProcAddress(dll.module(), name.c_str());
        FARPROC byOrdinal = GetProcAddress(dll.module(), MAKEINTRESOURCEA(ordinal));
        ASSERT_NE(byName, nullptr) << name;
        EXPECT_EQ(byName, byOrdinal) << name;
    }
    // Decorated and neighbouring entries do not exist, nor does the core API
    // that the exports are built on.
    for (const char* absent : {"_MD5PrintString@4", "MD5PrintString@4", "EncryStrHex@8", "DecryStrHex@8",
                               "DllMain", "DllMain@12", "zorvane_md5_hex", "zorvane_encrypt_hex",
                               "zorvane_decrypt_hex", "zorvane_status_message"}) {
        EXPECT_EQ(GetProcAddress(dll.module(), absent), nullptr) << absent;
    }
    EXPECT_EQ(GetProcAddress(dll.module(), MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(GetProcAddress(dll.module(), MAKEINTRESOURCEA(4)), nullptr);
}

TEST(Exports, DirectoryOfTheLoadedImage) {
    host::Library dll;
    const auto* base = reinterpret_cast<const unsigned char*>(dll.module());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
#if defined(_WIN64)
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto* dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);

    EXPECT_STREQ(reinterpret_cast<const char*>(base + dir->Name), "Zorvane.dll");
    EXPECT_EQ(dir->Base, 1u);
    ASSERT_EQ(dir->NumberOfFunctions, 3u);
    ASSERT_EQ(dir->NumberOfNames, 3u);

    const auto* functions = reinterpret_cast<const DWORD*>(base + dir->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + dir->AddressOfNameOrdinals);
    std::map<std::string, WORD> seen;
    for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
        seen[reinterpret_cast<const char*>(base + names[i])] = static_cast<WORD>(ordinals[i] + dir->Base);
    }
    EXPECT_EQ(seen, kExports);

    for (DWORD i = 0; i < dir->NumberOfFunctions; ++i) {
        const DWORD rva = functions[i];
        // A forwarder's address points into the export directory itself.
        EXPECT_FALSE(rva >= entry.VirtualAddress && rva < entry.VirtualAddress + entry.Size)
            << "ordinal " << i + dir->Base << " is a forwarder";
        // Code, not data: the address lies in an executable section.
        bool inCode = false;
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        for (WORD s = 0; s < nt->FileHeader.NumberOfSections; ++s, ++section) {
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize) {
                inCode = (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
            }
        }
        EXPECT_TRUE(inCode) << "ordinal " << i + dir->Base;
    }
}

// The callee removes its own arguments: 4 bytes for MD5PrintString, 8 for
// the two others, with arguments and without (null pointers).
TEST(Exports, StackPointerBalancedThroughStdcallPointers) {
    host::Library dll;
    EXPECT_EQ(host::StackDrift(dll.md5, "abc"), 0);
    EXPECT_EQ(host::StackDrift(dll.md5, nullptr), 0);
    EXPECT_EQ(host::StackDrift(dll.encrypt, "abcdefghi", "12345678"), 0);
    EXPECT_EQ(host::StackDrift(dll.encrypt, nullptr, nullptr), 0);
    EXPECT_EQ(host::StackDrift(dll.decrypt, "94D4436BC3B5B693", "12345678"), 0);
    EXPECT_EQ(host::StackDrift(dll.decrypt, nullptr, nullptr), 0);
}

// Loaders before Windows Vista give a DLL loaded with LoadLibrary no implicit
// TLS: its thread variables would alias another module's. The image's TLS
// template (the C runtime's, for the loaders that run its callbacks) holds no
// thread variable, not one word of one.
TEST(Exports, NoThreadVariablesInTheImage) {
    host::Library dll;
    const auto* base = reinterpret_cast<const unsigned char*>(dll.module());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0) {
        return;
    }
    const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    const std::size_t bytes = tls->EndAddressOfRawData - tls->StartAddressOfRawData + tls->SizeOfZeroFill;
    EXPECT_LE(bytes, sizeof(void*)) << "a TLS template of " << bytes << " bytes";
    const auto* start = reinterpret_cast<const unsigned char*>(tls->StartAddressOfRawData);
    for (std::size_t i = 0; i + tls->SizeOfZeroFill < bytes; ++i) {
        EXPECT_EQ(start[i], 0) << "TLS template byte " << i;
    }
}

}  // namespace

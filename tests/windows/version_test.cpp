// The version resource as Windows tools read it from the file: the fixed
// version numbers and the strings of the US English, Unicode block.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.hpp"

namespace {

std::string DllPath() { return host::ProgramDirectory() + "\\Zorvane.dll"; }

TEST(VersionResource, ReadsBackFromTheBuiltDll) {
    const std::string path = DllPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path << " (" << GetLastError() << ")";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(ZORVANE_VERSION_MINOR, ZORVANE_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, ZORVANE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const auto part = [](DWORD word, bool high) { return static_cast<unsigned>(high ? HIWORD(word) : LOWORD(word)); };
    std::printf("fixed: file %u.%u.%u.%u, product %u.%u.%u.%u, type %lu (VFT_DLL)\n",
                part(fixed->dwFileVersionMS, true), part(fixed->dwFileVersionMS, false),
                part(fixed->dwFileVersionLS, true), part(fixed->dwFileVersionLS, false),
                part(fixed->dwProductVersionMS, true), part(fixed->dwProductVersionMS, false),
                part(fixed->dwProductVersionLS, true), part(fixed->dwProductVersionLS, false),
                static_cast<unsigned long>(fixed->dwFileType));

    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    UINT translationBytes = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translations), &translationBytes));
    ASSERT_GE(translationBytes, sizeof(Translation));
    EXPECT_EQ(translations[0].language, 0x0409);
    EXPECT_EQ(translations[0].codePage, 1200);

    auto value = [&](const char* name) {
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr) {
            return std::string("(missing)");
        }
        return std::string(text);
    };
    const std::string description = value("FileDescription");
    for (const char* name : {"FileVersion", "ProductVersion", "FileDescription", "ProductName", "OriginalFilename"}) {
        std::printf("%-17s %s\n", name, value(name).c_str());
    }
    EXPECT_EQ(value("FileVersion"), ZORVANE_VERSION);
    EXPECT_EQ(value("ProductVersion"), ZORVANE_VERSION);
    EXPECT_EQ(value("ProductName"), "Zorvane");
    EXPECT_EQ(value("OriginalFilename"), "Zorvane.dll");
    EXPECT_NE(description.find("Zorvane"), std::string::npos) << description;
    EXPECT_NE(description.find(sizeof(void*) == 8 ? "64-bit" : "32-bit"), std::string::npos) << description;
}

}  // namespace

// The three services through the DLL: the shared known answers and the
// boundary rules for arguments and results.
#include <string>

#include <gtest/gtest.h>

#include "host.hpp"
#include "vectors.hpp"

namespace {

using zorvane::test::HexDecode;
using zorvane::test::ReadVectors;

class Services : public ::testing::Test {
protected:
    host::Library dll;
};

TEST_F(Services, Md5KnownAnswers) {
    for (const auto& c : ReadVectors("md5.txt", {"message", "digest"})) {
        const std::string message = HexDecode(c["message"]);
        EXPECT_STREQ(dll.md5(message.c_str()), c["digest"].c_str()) << "md5.txt:" << c.line;
    }
}

TEST_F(Services, TextCasesBothWays) {
    for (const auto& c : ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        const std::string text = HexDecode(c["text"]);
        const std::string key = HexDecode(c["key"]);
        const std::string cipher = c["cipher"];
        EXPECT_STREQ(dll.encrypt(text.c_str(), key.c_str()), cipher.c_str()) << "text_cases.txt:" << c.line;
        EXPECT_STREQ(dll.decrypt(cipher.c_str(), key.c_str()), text.c_str()) << "text_cases.txt:" << c.line;
    }
}

// Single blocks whose key and plain text hold no zero byte can pass through
// the NUL-terminated interface.
TEST_F(Services, DesBlocksWithoutZeroBytes) {
    int used = 0;
    for (const auto& c : ReadVectors("des_kat.txt", {"table", "key", "plain", "cipher"})) {
        const std::string key = HexDecode(c["key"]);
        const std::string plain = HexDecode(c["plain"]);
        if (key.find('\0') != std::string::npos || plain.find('\0') != std::string::npos) {
            continue;
        }
        ++used;
        EXPECT_STREQ(dll.encrypt(plain.c_str(), key.c_str()), c["cipher"].c_str()) << "des_kat.txt:" << c.line;
        EXPECT_STREQ(dll.decrypt(c["cipher"].c_str(), key.c_str()), plain.c_str()) << "des_kat.txt:" << c.line;
    }
    EXPECT_GE(used, 10);
}

TEST_F(Services, NullIsTheEmptyText) {
    EXPECT_STREQ(dll.md5(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_STREQ(dll.md5(nullptr), dll.md5(""));
    EXPECT_STREQ(dll.encrypt(nullptr, "12345678"), "");
    EXPECT_STREQ(dll.encrypt(nullptr, nullptr), "");
    // A null key is the key block of eight zero bytes.
    const std::string underEmptyKey = dll.encrypt("Hello, World!", "");
    EXPECT_EQ(underEmptyKey, "724D6F26690FEE4E54B6C2DE089FC59C");
    EXPECT_EQ(dll.encrypt("Hello, World!", nullptr), underEmptyKey);
    EXPECT_STREQ(dll.decrypt(underEmptyKey.c_str(), nullptr), "Hello, World!");
    EXPECT_STREQ(dll.decrypt(nullptr, "12345678"), "");
    EXPECT_STREQ(dll.decrypt(nullptr, nullptr), "");
}

TEST_F(Services, EmptyResultsAreOneConstantZeroByte) {
    const char* results[] = {
        dll.encrypt("", "12345678"),
        dll.encrypt(nullptr, nullptr),
        dll.decrypt("", "12345678"),
        dll.decrypt("94D4436BC3B5B6", "12345678"),  // fewer than 16 digits
        dll.decrypt(nullptr, nullptr),
    };
    for (const char* r : results) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(*r, '\0');
        EXPECT_EQ(r, results[0]);
    }
    // The constant lies in the DLL's own image, not in a heap.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(results[0], &info, sizeof info), 0u);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(dll.module()));
}

TEST_F(Services, ArgumentsEndAtTheirFirstZeroByte) {
    const char text[] = "abc\0defgh";
    const char key[] = "k1\0zzzzzz";
    EXPECT_STREQ(dll.md5(text), "900150983cd24fb0d6963f7d28e17f72");
    const std::string expected = dll.encrypt("abc", "k1");
    EXPECT_EQ(dll.encrypt(text, key), expected);
    const std::string hex = expected + std::string("\0FFFFFFFFFFFFFFFF", 17);
    EXPECT_STREQ(dll.decrypt(hex.c_str(), key), "abc");
}

TEST_F(Services, DecryptedTextArrivesCutAtItsFirstZeroByte) {
    // Under ECB the cipher of "abc" (padded to "abc" + five zero bytes) joined
    // with that of an 8-byte block deciphers to "abc\0\0\0\0\0defghijk".
    const std::string first = dll.encrypt("abc", "key");
    const std::string second = dll.encrypt("defghijk", "key");
    ASSERT_EQ(first.size(), 16u);
    ASSERT_EQ(second.size(), 16u);
    EXPECT_STREQ(dll.decrypt((first + second).c_str(), "key"), "abc");
    EXPECT_STREQ(dll.decrypt((second + first).c_str(), "key"), "defghijkabc");
}

TEST_F(Services, HighBytesPassUnchanged) {
    const std::string text = "\x80\xC3\xA9\xFF text";
    const std::string key = "\xFE\x80key";
    const std::string hex = dll.encrypt(text.c_str(), key.c_str());
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(dll.decrypt(hex.c_str(), key.c_str()), text);
    EXPECT_NE(dll.encrypt(text.c_str(), "\x7E\x80key"), hex);
}

// A host may read GetLastError after a call of its own around one into the
// library: a call that succeeds leaves the value as it found it.
TEST_F(Services, CallsLeaveTheThreadsLastErrorAlone) {
    const std::string cipher = dll.encrypt("Hello, World!", "K");
    const struct {
        const char* name;
        const char* (*call)(const host::Library&, const std::string&);
    } calls[] = {
        {"MD5PrintString", [](const host::Library& d, const std::string&) { return d.md5("abc"); }},
        {"EncryStrHex", [](const host::Library& d, const std::string&) { return d.encrypt("abc", "K"); }},
        {"DecryStrHex", [](const host::Library& d, const std::string& c) { return d.decrypt(c.c_str(), "K"); }},
        {"empty EncryStrHex", [](const host::Library& d, const std::string&) { return d.encrypt("", "K"); }},
    };
    for (const auto& c : calls) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        ASSERT_NE(c.call(dll, cipher), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
    }
}

}  // namespace

// The three services through their NUL-terminated interface, as a host of
// libzorvane.so (tests/c_api) and a host of Zorvane.dll (tests/windows) call
// them: one table of calls with their results, and the known answers of
// tests/data as far as that interface can carry them. Each test file runs
// them on its own library: any object whose md5(text), encrypt(text, key)
// and decrypt(hex, key) return the library's const char* result.
//
// Expected cipher texts were checked against an independent DES (Python's
// cryptography); a host sees every text up to its first zero byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "vectors.hpp"

namespace zorvane::test::nul {

enum class Service { Md5, Encrypt, Decrypt };

// One call: the arguments as a host passes them (a null pointer, or the bytes
// up to the first zero; what follows a zero byte is there to be ignored) and
// the result it must give. Every "" result is also checked to be the one
// constant empty string (ExpectOneEmptyResult).
struct Case {
    const char* name;
    Service service;
    const char* text;  // the text, or the hex of a decryption
    const char* key;   // no key for MD5
    const char* result;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

constexpr const char* kMd5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kMd5OfAbc = "900150983cd24fb0d6963f7d28e17f72";

inline const Case kCases[] = {
    // A null text is the empty text; a null key the key block of eight zero bytes.
    {"Md5OfNullIsThatOfTheEmptyText", Service::Md5, nullptr, nullptr, kMd5OfNothing},
    {"Md5OfTheEmptyText", Service::Md5, "", nullptr, kMd5OfNothing},
    {"NullKeyIsTheEmptyKey", Service::Encrypt, "some text", nullptr, "B9D9E9139DE5F4AFB664C059F8564A65"},
    {"EmptyKeyIsEightZeroBytes", Service::Encrypt, "some text", "", "B9D9E9139DE5F4AFB664C059F8564A65"},
    {"EmptyKeyHello", Service::Encrypt, "Hello, World!", "", "724D6F26690FEE4E54B6C2DE089FC59C"},
    {"NullKeyHello", Service::Encrypt, "Hello, World!", nullptr, "724D6F26690FEE4E54B6C2DE089FC59C"},
    {"NullKeyDecrypts", Service::Decrypt, "724D6F26690FEE4E54B6C2DE089FC59C", nullptr, "Hello, World!"},
    // Empty results: a null or empty text, and a hex text shorter than one block.
    {"EmptyFromNullText", Service::Encrypt, nullptr, "key", ""},
    {"EmptyFromNullTextUnderAFullKey", Service::Encrypt, nullptr, "12345678", ""},
    {"EmptyFromNullTextAndKey", Service::Encrypt, nullptr, nullptr, ""},
    {"EmptyFromEmptyText", Service::Encrypt, "", "key", ""},
    {"EmptyFromEmptyTextUnderAFullKey", Service::Encrypt, "", "12345678", ""},
    {"EmptyFromNullHex", Service::Decrypt, nullptr, "key", ""},
    {"EmptyFromNullHexUnderAFullKey", Service::Decrypt, nullptr, "12345678", ""},
    {"EmptyFromNullHexAndKey", Service::Decrypt, nullptr, nullptr, ""},
    {"EmptyFromEmptyHexAndNullKey", Service::Decrypt, "", nullptr, ""},
    {"EmptyFromEmptyHex", Service::Decrypt, "", "12345678", ""},
    {"EmptyFromFifteenDigits", Service::Decrypt, "0123456789ABCDE", "key", ""},
    {"EmptyFromFourteenDigits", Service::Decrypt, "94D4436BC3B5B6", "12345678", ""},
    // Arguments end at their first zero byte: the same results as without the tail.
    {"Md5StopsAtZero", Service::Md5, "abc\0def", nullptr, kMd5OfAbc},
    {"Md5StopsAtZeroBeforeALongerTail", Service::Md5, "abc\0defgh", nullptr, kMd5OfAbc},
    {"EncryptAbcUnderK", Service::Encrypt, "abc", "k", "D1012FDBBBC0E9FB"},
    {"EncryptStopsAtZeroInTextAndKey", Service::Encrypt, "abc\0def", "k\0ignored", "D1012FDBBBC0E9FB"},
    {"DecryptStopsAtZeroInHex", Service::Decrypt, "D1012FDBBBC0E9FB\0FFFF", "k", "abc"},
    {"EncryptAbcUnderK1", Service::Encrypt, "abc", "k1", "CA9D61A07B3875F4"},
    {"EncryptStopsAtZeroInAFullKey", Service::Encrypt, "abc\0defgh", "k1\0zzzzzz", "CA9D61A07B3875F4"},
    {"DecryptStopsAtZeroInHexAndKey", Service::Decrypt, "CA9D61A07B3875F4\0FFFFFFFFFFFFFFFF", "k1\0zzzzzz", "abc"},
    // A decrypted text reaches the host up to its first zero byte: under ECB
    // the blocks of "abc" (zero-padded) and "defghijk" decrypt in either order.
    {"EncryptAbcUnderKey", Service::Encrypt, "abc", "key", "C44C70EADC715A3D"},
    {"EncryptABlockUnderKey", Service::Encrypt, "defghijk", "key", "F0B8FD1E76A60B8C"},
    {"DecryptedTextIsCutAtItsFirstZero", Service::Decrypt, "C44C70EADC715A3DF0B8FD1E76A60B8C", "key", "abc"},
    {"DecryptedTextRunsToItsFirstZero", Service::Decrypt, "F0B8FD1E76A60B8CC44C70EADC715A3D", "key",
     "defghijkabc"},
    // Bytes above 0x7F pass unchanged both ways, and a key's high bit counts.
    {"HighBytesEncrypt", Service::Encrypt, "\x80\xC3\xA9\xFF text", "\xFE\x80key",
     "B49B40F82F381F2CEB6B4FFF16905A29"},
    {"HighBytesDecrypt", Service::Decrypt, "B49B40F82F381F2CEB6B4FFF16905A29", "\xFE\x80key",
     "\x80\xC3\xA9\xFF text"},
    {"KeysHighBitCounts", Service::Encrypt, "\x80\xC3\xA9\xFF text", "\x7E\x80key",
     "090192FE9AC66F51BD7BC04E7020F522"},
};

template <class Library>
const char* Call(const Library& lib, const Case& c) {
    switch (c.service) {
        case Service::Md5:
            return lib.md5(c.text);
        case Service::Encrypt:
            return lib.encrypt(c.text, c.key);
        case Service::Decrypt:
            return lib.decrypt(c.text, c.key);
    }
    return nullptr;
}

inline std::string Shown(const char* result) { return result != nullptr ? result : "(null)"; }

template <class Library>
void ExpectCase(const Library& lib, const Case& c) {
    EXPECT_EQ(Shown(Call(lib, c)), c.result);
}

// Every empty result is one constant zero byte, never null and never a
// buffer of its own; that constant.
template <class Library>
const char* ExpectOneEmptyResult(const Library& lib) {
    const char* first = nullptr;
    int empties = 0;
    for (const Case& c : kCases) {
        if (*c.result != '\0') continue;
        ++empties;
        const char* result = Call(lib, c);
        if (result == nullptr) {
            ADD_FAILURE() << c.name << " gave null";
            continue;
        }
        EXPECT_EQ(*result, '\0') << c.name;
        if (first == nullptr) first = result;
        EXPECT_EQ(static_cast<const void*>(result), static_cast<const void*>(first)) << c.name;
    }
    EXPECT_GE(empties, 10);
    return first;
}

template <class Library>
void ExpectMd5Vectors(const Library& lib) {
    for (const auto& c : ReadVectors("md5.txt", {"message", "digest"})) {
        EXPECT_EQ(Shown(lib.md5(HexDecode(c["message"]).c_str())), c["digest"]) << "md5.txt:" << c.line;
    }
}

// Both ways, and the hex in lowercase too.
template <class Library>
void ExpectTextCases(const Library& lib) {
    for (const auto& c : ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        const std::string text = HexDecode(c["text"]);
        const std::string key = HexDecode(c["key"]);
        const std::string cipher = c["cipher"];
        std::string lower = cipher;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(Shown(lib.encrypt(text.c_str(), key.c_str())), cipher) << "text_cases.txt:" << c.line;
        EXPECT_EQ(Shown(lib.decrypt(cipher.c_str(), key.c_str())), text) << "text_cases.txt:" << c.line;
        EXPECT_EQ(Shown(lib.decrypt(lower.c_str(), key.c_str())), text) << "text_cases.txt:" << c.line;
    }
}

// Single blocks, as far as the interface can carry them: a key reaches the
// library up to its first zero byte and is zero-padded again, so a key counts
// only if that gives it back; a plain text comes back up to its first zero
// byte, and is encrypted through the interface only if it holds none.
template <class Library>
void ExpectDesKnownAnswers(const Library& lib) {
    const auto cutAtZero = [](const std::string& s) { return s.substr(0, s.find('\0')); };
    int decrypted = 0;
    int encrypted = 0;
    for (const auto& c : ReadVectors("des_kat.txt", {"table", "key", "plain", "cipher"})) {
        const std::string key = HexDecode(c["key"]);
        const std::string plain = HexDecode(c["plain"]);
        std::string keyAsSeen = cutAtZero(key);
        keyAsSeen.resize(8, '\0');
        if (keyAsSeen != key) continue;
        EXPECT_EQ(Shown(lib.decrypt(c["cipher"].c_str(), key.c_str())), cutAtZero(plain)) << "des_kat.txt:" << c.line;
        ++decrypted;
        if (plain.find('\0') == std::string::npos) {
            EXPECT_EQ(Shown(lib.encrypt(plain.c_str(), key.c_str())), c["cipher"]) << "des_kat.txt:" << c.line;
            ++encrypted;
        }
    }
    EXPECT_GT(decrypted, 250);
    EXPECT_GT(encrypted, 30);
}

}  // namespace zorvane::test::nul

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

#include <zorvane/zorvane.hpp>

#include "Des/reference.hpp"
#include "vectors.hpp"

namespace zorvane {
namespace {

using namespace Des;  // the reference routines of FIPS 46-3

using namespace std::string_literals;
using test::HexDecode;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string MixedCase(std::string s) {
    for (std::size_t i = 0; i < s.size(); i += 2) {
        s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    }
    return s;
}

std::string ThrownMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {  // the API's Exception and the reference's error
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(TextCipher, SharedCasesEncryptAndDecryptInAnyCase) {
    for (const auto& c : test::ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        SCOPED_TRACE("text_cases.txt line " + std::to_string(c.line));
        const std::string text = HexDecode(c["text"]);
        const std::string key = HexDecode(c["key"]);
        const std::string cipher = c["cipher"];
        EXPECT_EQ(EncryStrHex(text, key), cipher);
        EXPECT_EQ(DecryStrHex(cipher, key), text);
        EXPECT_EQ(DecryStrHex(Lower(cipher), key), text);
        EXPECT_EQ(DecryStrHex(MixedCase(cipher), key), text);
    }
}

TEST(TextCipher, HexFormAndBlockCount) {
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string hex = EncryStrHex(std::string(n, 'x'), "key");
        EXPECT_EQ(hex.size(), (n + 7) / 8 * 16) << n;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    }
}

TEST(TextCipher, KeyBlockIsKeyPaddedThenCut) {
    const std::string text = "some text spanning blocks";
    for (std::size_t n = 0; n < 8; ++n) {
        const std::string key = "12345678"s.substr(0, n);
        EXPECT_EQ(EncryStrHex(text, key), EncryStrHex(text, key + std::string(8 - n, '\0')));
    }
    EXPECT_EQ(EncryStrHex(text, "12345678"), EncryStrHex(text, "12345678 and more"));
    EXPECT_EQ(DecryStrHex(EncryStrHex(text, "12345678"), "12345678 and more"), text);
    EXPECT_EQ(DecryStrHex(EncryStrHex(text, ""), std::string(8, '\0')), text);
}

// Zero bytes inside a text survive the round trip; one at the end cannot, so
// it is refused before anything is computed.
TEST(TextCipher, ZeroBytesInText) {
    const std::string inside = "a\0b\0\0c"s;
    EXPECT_EQ(DecryStrHex(EncryStrHex(inside, "k"), "k"), inside);
    EXPECT_EQ(ThrownMessage([] { EncryStrHex("abc\0"s, "k"); }), "Error: the last char is NULL char.");
    EXPECT_EQ(ThrownMessage([] { EncryStrHex("\0"s, ""); }), "Error: the last char is NULL char.");
    EXPECT_EQ(ThrownMessage([] { EncryptTextBlocks("abcdefgh\0"s, "k"); }),
              "Error: the last char is NULL char.");
}

TEST(TextCipher, DecryptForgivesLength) {
    const std::string key = "key";
    const std::string two = EncryStrHex("0123456789abcdef", key);  // two blocks, no padding
    const struct {
        std::string hex;
        std::string plain;
    } cases[] = {
        {"", ""},
        {"0", ""},
        {"0123456789ABCDE", ""},               // fewer than 16 digits: no whole block
        {two + "7", "0123456789abcdef"},       // odd length: last digit dropped
        {two + "Z", "0123456789abcdef"},       // ...unexamined, whatever it is
        {two + "ABCDEF", "0123456789abcdef"},  // partial trailing block ignored
        {two + "0123456789ABCD", "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecryStrHex(c.hex, key), c.plain) << c.hex;
    }
}

// Enciphers exactly `plain` (a multiple of 8 bytes), bypassing the text
// service's refusal of a trailing zero byte.
std::string RawCipher(const std::string& plain, std::string_view key) {
    DesSubkeyTable table;
    DesBuildSubkeys(DesKeyBlock(key), table);
    std::string out;
    for (std::size_t k = 0; k < plain.size(); k += 8) {
        DesBlock block{};
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(k), 8, block.begin());
        DesCryptBlock(DesEncrypt, block, block, table);
        out.append(block.begin(), block.end());
    }
    return out;
}

TEST(TextCipher, DecryptDropsEveryTrailingZeroAndKeepsInnerOnes) {
    const std::string key = "key";
    const struct {
        std::string padded;
        std::string plain;
    } cases[] = {
        {"q" + std::string(23, '\0'), "q"},  // more zero bytes than padding makes
        {std::string(16, '\0'), ""},
        {"a\0b"s + std::string(13, '\0'), "a\0b"s},
        {"\0\0\0\0\0\0\0z"s, "\0\0\0\0\0\0\0z"s},
    };
    for (const auto& c : cases) {
        const std::string cipher = RawCipher(c.padded, key);
        EXPECT_EQ(DecryptTextBlocks(cipher, key), c.plain);
        EXPECT_EQ(DecryStrHex(CipherToUpperHex(cipher), key), c.plain);
    }
}

// The end is found word by word in groups of vector words (up to 256 bytes a
// group, from 256 to 1024 bytes on), then in the blocks after the groups:
// the last non-zero byte at every position of runs of blocks on both sides
// of where groups start and of whole groups of each width (every lane, every
// byte of a word, in the groups and after them), with zero bytes inside the
// text too, and none at all.
TEST(TextCipher, TrailingZerosEndAtTheLastNonZeroByteWhereverItIs) {
    const std::string key = "lanes";
    for (std::size_t blocks : {1, 2, 3, 8, 9, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129}) {
        const std::size_t n = 8 * blocks;
        for (std::size_t end = 0; end <= n; ++end) {
            std::string padded(n, '\0');
            for (std::size_t i = 0; i < end; ++i) padded[i] = i % 3 == 1 ? '\0' : static_cast<char>('a' + i % 26);
            if (end > 0) padded[end - 1] = 'z';
            const std::string cipher = RawCipher(padded, key);
            ASSERT_EQ(DecryptTextBlocks(cipher, key), padded.substr(0, end)) << blocks << " blocks, end " << end;
        }
    }
}

// The first character in text order that is no hex digit decides, in either
// position of its pair.
TEST(TextCipher, NotHexIsRefusedWherePaired) {
    const std::string good = EncryStrHex("abcdefgh", "k");
    const char* bad[] = {" ", "+", "-", "x", "g", "G", "\x80", "\xff", "\x01"};
    for (const char* b : bad) {
        for (std::size_t pos : {0u, 1u, 14u, 15u}) {
            std::string hex = good;
            hex[pos] = b[0];
            EXPECT_EQ(ThrownMessage([&] { DecryStrHex(hex, "k"); }), "Error: not a Hex String")
                << "byte " << int(static_cast<unsigned char>(b[0])) << " at " << pos;
        }
    }
    EXPECT_EQ(ThrownMessage([] { DecryStrHex("0x41424344", "k"); }), "Error: not a Hex String");
    EXPECT_EQ(ThrownMessage([] { DecryStrHex("00 11", "k"); }), "Error: not a Hex String");
    // Also in a text too short for a block: every pair is still converted.
    EXPECT_EQ(ThrownMessage([] { DecryStrHex("0G", "k"); }), "Error: not a Hex String");
    EXPECT_EQ(ThrownMessage([] { HexPairToByte("G0"); }), "Error: not a Hex String");
    EXPECT_EQ(HexPairToByte("fF"), 255);
    EXPECT_EQ(HexPairToByte("0a"), 10);
}

// The key is used only after every pair converted: a key in unreadable memory
// must not be touched when the hex text is bad.
TEST(TextCipher, BadHexDoesNotReadTheKey) {
    const long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const std::string_view unreadableKey(static_cast<const char*>(mem), 8);
    EXPECT_EQ(ThrownMessage([&] { DecryStrHex("00112233445566ZZ", unreadableKey); }), "Error: not a Hex String");
    munmap(mem, static_cast<std::size_t>(page));
}

TEST(TextCipher, EqualBlocksGiveEqualCipherBlocks) {
    const std::string hex = EncryStrHex("ABCDEFGHABCDEFGH", "k");
    EXPECT_EQ(hex.substr(0, 16), hex.substr(16));
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// A prepared key gives what the one-shot calls give, for every shared case.
TEST(TextCipherObject, MatchesOneShotCalls) {
    for (const auto& c : test::ReadVectors("text_cases.txt", {"text", "key", "cipher"})) {
        SCOPED_TRACE("text_cases.txt line " + std::to_string(c.line));
        const TextCipher cipher(test::HexDecode(c["key"]));
        const std::string text = test::HexDecode(c["text"]);
        EXPECT_EQ(cipher.EncryptHex(text), c["cipher"]);
        EXPECT_EQ(cipher.DecryptHex(c["cipher"]), text);
    }
    TextCipher moved("k");
    TextCipher other = std::move(moved);
    EXPECT_EQ(other.EncryptHex("abc"), EncryStrHex("abc", "k"));
    EXPECT_THROW(other.DecryptHex("0g"), Exception);
    EXPECT_THROW(other.EncryptHex(std::string("a\0", 2)), Exception);
}

// A text whose cipher text no size can count is out of memory, from the
// core's status, before a byte of it is read.
TEST(TextCipherObject, UncountableCipherSizeIsBadAlloc) {
    const char byte = 'a';
    const std::string_view huge(&byte, SIZE_MAX - 7);
    EXPECT_THROW(EncryStrHex(huge, "k"), std::bad_alloc);
    EXPECT_THROW(TextCipher("k").EncryptHex(huge), std::bad_alloc);
    EXPECT_EQ(EncryStrHex("a", "k"), TextCipher("k").EncryptHex("a"));
}

// A moved-from cipher holds no key: every use is refused, never answered
// under some other key; it can be given a key again by assignment.
TEST(TextCipherObject, MovedFromIsRefusedUntilAssigned) {
    TextCipher a("payroll key");
    const std::string hex = a.EncryptHex("payroll record");
    TextCipher b = std::move(a);
    for (int use = 0; use < 2; ++use) {
        try {
            use == 0 ? a.EncryptHex("payroll record") : a.DecryptHex(hex);  // NOLINT(bugprone-use-after-move)
            ADD_FAILURE() << "a moved-from TextCipher gave a result";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "TextCipher used after move");
        }
    }
    TextCipher c("other");
    c = std::move(b);  // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(b.EncryptHex("x"), std::logic_error);
    EXPECT_EQ(c.DecryptHex(hex), "payroll record");
    a = TextCipher("payroll key");
    EXPECT_EQ(a.EncryptHex("payroll record"), hex);
}

}  // namespace
}  // namespace zorvane

// A long record's text goes through TextStream in pieces: cut anywhere, it
// must give the result and the verdict (message, no-text flag) that the
// batch call gives the whole text, for every command and option.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zorvane/core.h>

#include "service.hpp"

namespace zorvane::cli {
namespace {

struct Outcome {
    std::string result;
    std::string message;
    bool noText = false;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "result of " << o.result.size() << " bytes, message '" << o.message << "', noText " << o.noText;
}

Outcome Whole(const TextService& service, std::string_view text) {
    const std::vector<std::size_t> offsets{0, text.size()};
    Buffer results;
    std::vector<std::size_t> resultOffsets;
    Verdicts verdicts;
    service.ApplyMany(text.data(), offsets, results, resultOffsets, verdicts);
    Outcome o;
    if (verdicts.bad[0] != 0) {
        o.message = verdicts.messages[verdicts.bad[0] - 1];
        o.noText = verdicts.noText[0] != 0;
    } else {
        o.result.assign(results.Data() + resultOffsets[0], resultOffsets[1] - resultOffsets[0]);
    }
    return o;
}

// The text in three pieces, cut at `a` and `b`.
Outcome Pieces(const TextService& service, std::string_view text, std::size_t a, std::size_t b) {
    TextStream stream(service);
    Buffer out;
    stream.Update(text.data(), a, out);
    stream.Update(text.data() + a, b - a, out);
    stream.Update(text.data() + b, text.size() - b, out);
    std::uint64_t drop = 0;
    Outcome o;
    if (const char* message = stream.Final(out, drop, o.noText)) {
        o.message = message;
    } else {
        EXPECT_FALSE(o.noText);
        o.result.assign(out.Data(), out.Size() - drop);
    }
    return o;
}

void ExpectEveryCut(const TextService& service, std::string_view text, const char* what) {
    const Outcome whole = Whole(service, text);
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            ASSERT_EQ(Pieces(service, text, a, b), whole) << what << " cut at " << a << " and " << b;
        }
    }
}

std::string Hex(const zorvane_cipher* cipher, std::string_view text) {
    std::string hex(zorvane_encrypted_size(text.size()), '\0');
    std::size_t size = 0;
    EXPECT_EQ(zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), hex.data(), hex.size(), &size), ZORVANE_OK);
    hex.resize(size);
    return hex;
}

class TextStreamTest : public ::testing::Test {
protected:
    void SetUp() override { cipher_ = zorvane_cipher_new("K", 1); ASSERT_NE(cipher_, nullptr); }
    void TearDown() override { zorvane_cipher_free(cipher_); }
    zorvane_cipher* cipher_ = nullptr;
};

TEST_F(TextStreamTest, DigestAndCipherTextAsTheWholeText) {
    const TextService md5(Command::Md5, nullptr, false, Carrier::Line);
    const TextService encrypt(Command::Encrypt, cipher_, false, Carrier::Line);
    for (std::string_view text : {std::string_view("Hello, World! and some more of it"),
                                  std::string_view("sixteen bytes!!!"), std::string_view("ends in zero\0", 13),
                                  std::string_view("\0\0\0\0\0\0\0\0x", 9)}) {
        ExpectEveryCut(md5, text, "md5");
        ExpectEveryCut(encrypt, text, "encrypt");
    }
}

TEST_F(TextStreamTest, DecryptionAndItsVerdictsAsTheWholeHex) {
    const std::string zeroBlock = Hex(cipher_, std::string_view("\0\0\0\0\0\0\0\0x", 9)).substr(0, 16);
    const std::string good = Hex(cipher_, "Hello, World! caf\xC3\xA9");
    std::vector<std::pair<std::string, const char*>> hexes = {
        {good, "whole"},
        {good + zeroBlock + zeroBlock, "trailing zero blocks"},
        {good.substr(0, 16) + zeroBlock + good.substr(16), "zero bytes inside"},
        {good.substr(0, 5) + "z" + good.substr(6), "no digit, first of its pair"},
        {good.substr(0, 10) + "'" + good.substr(11), "no digit, second of its pair"},
        {good.substr(0, good.size() - 1), "odd, a digit last"},
        {good.substr(0, good.size() - 1) + "q", "a byte that is no digit, unpaired"},
        {good + "q", "odd, no digit last"},
        {good.substr(0, good.size() - 6), "a partial block"},
        {good.substr(0, good.size() - 6) + "zz", "a partial block, then no digit"},
        {Hex(cipher_, "two\nlines"), "a newline"},
        {Hex(cipher_, "caf\xC3"), "UTF-8 cut short"},
        {Hex(cipher_, "ab\xED\xA0\x80 surrogate"), "a surrogate"},
        {"", "empty"},
    };
    for (Carrier carrier : {Carrier::Line, Carrier::NullTerminated}) {
        for (bool strict : {false, true}) {
            for (bool utf8 : {false, true}) {
                const TextService decrypt(Command::Decrypt, cipher_, strict, carrier, utf8);
                for (const auto& [hex, what] : hexes) {
                    ExpectEveryCut(decrypt, hex, what);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zorvane::cli

// The batch loop's whole-call rules and per-text results, against the core's
// one-text calls.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zorvane/core.h>

#include "many.hpp"

namespace {

using zorvane::java::DecryptHexMany;
using zorvane::java::EncryptHexMany;

// A failed ASSERT_EQ returns from the test body at once; the destructor still frees the handle
// then.
struct Cipher {
    zorvane_cipher* cipher = zorvane_cipher_new("K", 1);
    ~Cipher() { zorvane_cipher_free(cipher); }
};

// The reference result for one text. The buffer is returned whole and the written size is not
// compared, so this relies on zorvane_encrypted_size being exact, not a mere upper bound.
std::string OneEncrypt(const zorvane_cipher* cipher, const std::string& text) {
    std::string out(zorvane_encrypted_size(text.size()), '\0');
    std::size_t size = 0;
    EXPECT_EQ(ZORVANE_OK, zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), out.data(), out.size(), &size));
    return out;
}

TEST(JavaBatch, WholeCallRulesInOrderAndNothingWritten) {
    Cipher c;
    const char texts[] = "abcdefgh";
    // Two texts, "abc" and "defgh". Each fits one 8-byte block and so takes 16 hex digits, 32 in
    // all: capacity 64 is ample and 31 is one short.
    const std::size_t good[] = {0, 3, 8};
    const std::size_t decreasing[] = {0, 5, 3};
    // No such text exists behind the pointer, so the call has to refuse the size before it reads a
    // byte.
    const std::size_t huge[] = {0, static_cast<std::size_t>(-1) - 2};
    constexpr std::size_t quarter = static_cast<std::size_t>(-1) / 4;  // its hex alone fits, twice it does not
    // With a 64-bit size_t, quarter is 2^62 - 1, which pads to 2^62 bytes and gives 2^63 digits.
    // Two of those make 2^64, one more than size_t can hold.
    const std::size_t two_halves[] = {0, quarter, 2 * quarter};
    struct Case {
        const char* what;
        const zorvane_cipher* cipher;
        const void* texts;
        const std::size_t* offsets;
        std::size_t count;
        bool out;
        std::size_t capacity;
        bool out_offsets;
        bool statuses;
        zorvane_status expected;
    };
    // Each failing row spoils one thing in an otherwise valid call. The two overflow rows also
    // exceed the capacity of 64, so they pin that the size arithmetic is judged before the room.
    const Case cases[] = {
        {"null cipher", nullptr, texts, good, 2, true, 64, true, true, ZORVANE_INVALID_ARGUMENT},
        {"null offsets", c.cipher, texts, nullptr, 2, true, 64, true, true, ZORVANE_INVALID_ARGUMENT},
        {"null out_offsets", c.cipher, texts, good, 2, true, 64, false, true, ZORVANE_INVALID_ARGUMENT},
        {"null statuses", c.cipher, texts, good, 2, true, 64, true, false, ZORVANE_INVALID_ARGUMENT},
        {"null out with a capacity", c.cipher, texts, good, 2, false, 64, true, true, ZORVANE_INVALID_ARGUMENT},
        {"null texts with bytes", c.cipher, nullptr, good, 2, true, 64, true, true, ZORVANE_INVALID_ARGUMENT},
        {"decreasing offsets", c.cipher, texts, decreasing, 2, true, 64, true, true, ZORVANE_INVALID_ARGUMENT},
        {"a size no hex can hold", c.cipher, texts, huge, 1, true, 64, true, true, ZORVANE_OUT_OF_MEMORY},
        {"a sum no size_t can hold", c.cipher, texts, two_halves, 2, true, 64, true, true, ZORVANE_OUT_OF_MEMORY},
        {"one digit short", c.cipher, texts, good, 2, true, 31, true, true, ZORVANE_BUFFER_TOO_SMALL},
        {"null out, nothing to write", c.cipher, nullptr, good, 0, false, 0, true, true, ZORVANE_OK},
    };
    for (const Case& k : cases) {
        // The fill values are sentinels: no row expects ZORVANE_NOT_WHOLE_BLOCKS, and a refused
        // call must leave all three arrays exactly as they were filled.
        std::vector<char> out(64, '#');
        std::vector<std::size_t> out_offsets(3, 77);
        std::vector<zorvane_status> statuses(2, ZORVANE_NOT_WHOLE_BLOCKS);
        const zorvane_status status =
            EncryptHexMany(k.cipher, k.texts, k.offsets, k.count, k.out ? out.data() : nullptr, k.capacity,
                           k.out_offsets ? out_offsets.data() : nullptr, k.statuses ? statuses.data() : nullptr);
        EXPECT_EQ(k.expected, status) << k.what;
        if (status != ZORVANE_OK) {
            EXPECT_EQ(std::vector<char>(64, '#'), out) << k.what;
            EXPECT_EQ(std::vector<std::size_t>(3, 77), out_offsets) << k.what;
            EXPECT_EQ(std::vector<zorvane_status>(2, ZORVANE_NOT_WHOLE_BLOCKS), statuses) << k.what;
        }
    }
}

TEST(JavaBatch, EveryTextAsItsOneTextCall) {
    Cipher c;
    // Offsets need not start at 0; a refused text gets an empty result and its status.
    const std::string texts = std::string("..Hello, World!") + std::string("x\0", 2) + "" + "12345678";
    // The slices are "Hello, World!" (2 to 15), "x" with a zero byte (15 to 17), an empty text (17
    // to 17) and "12345678" (17 to 25).
    const std::size_t offsets[] = {2, 15, 17, 17, 25};
    // Room is counted for the refused text too: 64 digits, though only 48 get written.
    std::vector<char> out(16 * 2 + 16 + 0 + 16);
    std::size_t out_offsets[5];
    zorvane_status statuses[4];
    ASSERT_EQ(ZORVANE_OK, EncryptHexMany(c.cipher, texts.data(), offsets, 4, out.data(), out.size(), out_offsets,
                                         statuses));
    EXPECT_EQ(ZORVANE_OK, statuses[0]);
    EXPECT_EQ(ZORVANE_LAST_CHAR_NULL, statuses[1]);
    EXPECT_EQ(ZORVANE_OK, statuses[2]);
    EXPECT_EQ(ZORVANE_OK, statuses[3]);
    // A refused or empty text repeats the offset before it, so the results stay adjacent: 32
    // digits, nothing, nothing, then 16.
    const std::size_t expected_offsets[] = {0, 32, 32, 32, 48};
    EXPECT_EQ(0, std::memcmp(expected_offsets, out_offsets, sizeof out_offsets));
    const std::string hex(out.data(), out_offsets[4]);
    EXPECT_EQ(OneEncrypt(c.cipher, "Hello, World!") + OneEncrypt(c.cipher, "12345678"), hex);

    // The hexes back, with a bad one among them and an odd last digit.
    const std::string hexes = hex.substr(0, 32) + "0123456789ABCDEZ" + hex.substr(32) + "7";
    // The last hex has 17 digits, 16 and the stray "7", and is still expected to succeed.
    const std::size_t hex_offsets[] = {0, 32, 48, 65};
    std::vector<unsigned char> plain(8 * 2 + 8 + 8);
    std::size_t plain_offsets[4];
    ASSERT_EQ(ZORVANE_OK, DecryptHexMany(c.cipher, hexes.data(), hex_offsets, 3, plain.data(), plain.size(),
                                         plain_offsets, statuses));
    EXPECT_EQ(ZORVANE_OK, statuses[0]);
    EXPECT_EQ(ZORVANE_NOT_HEX, statuses[1]);
    EXPECT_EQ(ZORVANE_OK, statuses[2]);
    EXPECT_EQ(std::string("Hello, World!12345678"),
              std::string(reinterpret_cast<const char*>(plain.data()), plain_offsets[3]));
    EXPECT_EQ(13u, plain_offsets[1]);
    EXPECT_EQ(13u, plain_offsets[2]);
    // The plain texts take only 21 bytes, yet 31 are refused: capacity is held against the bound
    // of 16 + 8 + 8 bytes, not against what is finally written.
    EXPECT_EQ(ZORVANE_BUFFER_TOO_SMALL, DecryptHexMany(c.cipher, hexes.data(), hex_offsets, 3, plain.data(),
                                                       plain.size() - 1, plain_offsets, statuses));
}

}  // namespace

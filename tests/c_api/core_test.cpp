// The core API of <zorvane/core.h>, linked from libzorvane.so as a binding
// links it: counted byte strings, caller buffers, statuses.
#include <zorvane/core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "openssl_oracle.hpp"
#include "vectors.hpp"

namespace {

using namespace std::string_literals;
using zorvane::test::HexDecode;
using zorvane::test::ReadVectors;

constexpr char kCanary = '\xA5';

struct Call {
    zorvane_status status;
    std::string out;  // the `size` bytes the call reported
    std::string buffer;  // the whole buffer afterwards, canary bytes included
};

// A buffer of `capacity` canary bytes and one more past it, which no call may touch.
template <class F>
Call Into(std::size_t capacity, F&& call) {
    std::string buffer(capacity + 1, kCanary);
    std::size_t size = 12345;
    const zorvane_status status = call(buffer.data(), capacity, &size);
    EXPECT_EQ(buffer.back(), kCanary) << "written past out_capacity";
    buffer.pop_back();
    if (status != ZORVANE_OK) {
        EXPECT_EQ(size, 0u);
    }
    EXPECT_LE(size, capacity);
    return {status, buffer.substr(0, std::min(size, capacity)), buffer};
}

Call Encrypt(const std::string& text, const std::string& key, std::size_t capacity) {
    return Into(capacity, [&](char* out, std::size_t cap, std::size_t* size) {
        return zorvane_encrypt_hex(text.data(), text.size(), key.data(), key.size(), out, cap, size);
    });
}
Call Encrypt(const std::string& text, const std::string& key) {
    return Encrypt(text, key, zorvane_encrypted_size(text.size()));
}

Call Decrypt(const std::string& hex, const std::string& key, std::size_t capacity) {
    return Into(capacity, [&](char* out, std::size_t cap, std::size_t* size) {
        return zorvane_decrypt_hex(hex.data(), hex.size(), key.data(), key.size(), out, cap, size);
    });
}
Call Decrypt(const std::string& hex, const std::string& key) {
    return Decrypt(hex, key, zorvane_decrypted_bound(hex.size()));
}

struct Cipher {
    explicit Cipher(const std::string& key) : c(zorvane_cipher_new(key.data(), key.size())) {}
    ~Cipher() { zorvane_cipher_free(c); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    zorvane_cipher* c;
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

std::vector<zorvane::test::VectorCase> TextCases() {
    auto cases = ReadVectors("text_cases.txt", {"text", "key", "cipher"});
    for (auto& c : ReadVectors("zero_byte_cases.txt", {"text", "key", "cipher"})) cases.push_back(c);
    return cases;
}

// Every byte of every text case, zero bytes inside included, both ways, in
// both hex cases, one-shot and through a cipher.
TEST(Core, TextCasesEveryByteBothWays) {
    for (const auto& c : TextCases()) {
        SCOPED_TRACE("text " + c["text"] + " key " + c["key"]);
        const std::string text = HexDecode(c["text"]), key = HexDecode(c["key"]), hex = c["cipher"];
        const Call e = Encrypt(text, key);
        EXPECT_EQ(e.status, ZORVANE_OK);
        EXPECT_EQ(e.out, hex);
        EXPECT_EQ(e.out.size(), zorvane_encrypted_size(text.size()));
        for (const std::string& form : {hex, Lower(hex)}) {
            const Call d = Decrypt(form, key);
            EXPECT_EQ(d.status, ZORVANE_OK);
            EXPECT_EQ(d.out, text);
        }
        Cipher cipher(key);
        ASSERT_NE(cipher.c, nullptr);
        const Call ce = Into(hex.size(), [&](char* out, std::size_t cap, std::size_t* size) {
            return zorvane_cipher_encrypt_hex(cipher.c, text.data(), text.size(), out, cap, size);
        });
        EXPECT_EQ(ce.out, hex);
        const Call cd = Into(zorvane_decrypted_bound(hex.size()), [&](char* out, std::size_t cap, std::size_t* size) {
            return zorvane_cipher_decrypt_hex(cipher.c, hex.data(), hex.size(), out, cap, size);
        });
        EXPECT_EQ(cd.out, text);
    }
}

TEST(Core, RandomTextsAgreeWithOpenSsl) {
    std::mt19937_64 rng(20261224);
    for (int i = 0; i < 300; ++i) {
        std::string text(rng() % 300, '\0'), key(rng() % 12, '\0');
        for (char& ch : text) ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
        for (char& ch : key) ch = static_cast<char>(rng());
        if (!text.empty() && text.back() == '\0') text.back() = 'x';
        const std::string expected = zorvane::openssl_oracle::EncryptHex(text, key);
        EXPECT_EQ(Encrypt(text, key).out, expected);
        EXPECT_EQ(Decrypt(expected, key).out, text);
    }
}

TEST(Core, Md5WritesExactlyThirtyTwoDigits) {
    for (const auto& c : ReadVectors("md5.txt", {"message", "digest"})) {
        const std::string message = HexDecode(c["message"]);
        const Call call = Into(32, [&](char* out, std::size_t, std::size_t* size) {
            *size = 32;
            return zorvane_md5_hex(message.data(), message.size(), out);
        });
        EXPECT_EQ(call.status, ZORVANE_OK);
        EXPECT_EQ(call.out, c["digest"]);
    }
    const std::string zeros("a\0b"s);
    char out[32];
    ASSERT_EQ(zorvane_md5_hex(zeros.data(), zeros.size(), out), ZORVANE_OK);
    EXPECT_NE(std::string(out, 32), "0cc175b9c0f1b6a831c399e269772661") << "read only up to the zero byte";
}

// The digest in parts: every split of the lengths where the padding changes
// (55, 56, 63, 64, 119, 120 bytes), empty parts included, and random part
// sizes over a longer text, equal the one-call digest; the state is wiped.
TEST(Core, Md5InPartsEqualsTheWholeText) {
    auto inParts = [](const std::string& text, const std::vector<std::size_t>& cuts) {
        zorvane_md5_state state;
        EXPECT_EQ(zorvane_md5_init(&state), ZORVANE_OK);
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            EXPECT_EQ(zorvane_md5_update(&state, text.data() + at, cut - at), ZORVANE_OK);
            at = cut;
        }
        EXPECT_EQ(zorvane_md5_update(&state, text.data() + at, text.size() - at), ZORVANE_OK);
        char out[32];
        EXPECT_EQ(zorvane_md5_final(&state, out), ZORVANE_OK);
        const zorvane_md5_state zero{};
        EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0) << "state not wiped";
        return std::string(out, 32);
    };
    auto whole = [](const std::string& text) {
        char out[32];
        EXPECT_EQ(zorvane_md5_hex(text.data(), text.size(), out), ZORVANE_OK);
        return std::string(out, 32);
    };
    for (const std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 119u, 120u}) {
        std::string text(n, '\0');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i % 3 == 0 ? 0 : 0x80 + i);
        for (std::size_t a = 0; a <= n; ++a) {
            for (std::size_t b = a; b <= n; b += 7) {
                EXPECT_EQ(inParts(text, {a, a, b}), whole(text)) << n << " cut at " << a << ", " << b;
            }
        }
    }
    std::mt19937 rng(16);
    std::string text(100000, '\0');
    for (auto& c : text) c = static_cast<char>(rng());
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size(); at += rng() % 3000) cuts.push_back(at);
    EXPECT_EQ(inParts(text, cuts), whole(text));

    zorvane_md5_state state;
    char out[32];
    EXPECT_EQ(zorvane_md5_init(nullptr), ZORVANE_INVALID_ARGUMENT);
    ASSERT_EQ(zorvane_md5_init(&state), ZORVANE_OK);
    EXPECT_EQ(zorvane_md5_update(&state, nullptr, 0), ZORVANE_OK);
    EXPECT_EQ(zorvane_md5_update(&state, nullptr, 1), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_update(nullptr, "a", 1), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_final(&state, nullptr), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_final(nullptr, out), ZORVANE_INVALID_ARGUMENT);
    ASSERT_EQ(zorvane_md5_final(&state, out), ZORVANE_OK);
    EXPECT_EQ(std::string(out, 32), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Core, SizeFunctions) {
    const struct {
        std::size_t text, hex;
    } encrypted[] = {{0, 0}, {1, 16}, {7, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}, {SIZE_MAX / 16 * 8, SIZE_MAX / 16 * 16},
                     {SIZE_MAX / 16 * 8 + 1, 0}, {SIZE_MAX, 0}};
    for (const auto& e : encrypted) {
        EXPECT_EQ(zorvane_encrypted_size(e.text), e.hex) << e.text;
    }
    const struct {
        std::size_t hex, bound;
    } decrypted[] = {{0, 0}, {1, 0}, {15, 0}, {16, 8}, {17, 8}, {31, 8}, {32, 16}, {SIZE_MAX, SIZE_MAX / 16 * 8}};
    for (const auto& d : decrypted) {
        EXPECT_EQ(zorvane_decrypted_bound(d.hex), d.bound) << d.hex;
    }
}

// A text for every value, so that printing one can never crash.
TEST(Core, StatusMessages) {
    EXPECT_STREQ(zorvane_status_message(ZORVANE_OK), "no error");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_NOT_HEX), "Error: not a Hex String");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_LAST_CHAR_NULL), "Error: the last char is NULL char.");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_OUT_OF_MEMORY), "Out of memory");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_BUFFER_TOO_SMALL), "the output buffer is too small");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_NOT_WHOLE_BLOCKS), "the size is not a whole number of blocks");
    EXPECT_STREQ(zorvane_status_message(ZORVANE_INVALID_ARGUMENT), "invalid argument");
    for (const int none : {-1, 7, 99}) {
        EXPECT_STREQ(zorvane_status_message(static_cast<zorvane_status>(none)), "unknown status") << none;
    }
}

// The header's numbers and zorvane_version() are the package's version
// (project(VERSION) of the build).
TEST(Core, VersionIsThePackagesVersion) {
    EXPECT_STREQ(zorvane_version(), ZORVANE_PACKAGE_VERSION);
    const std::string numbers = std::to_string(ZORVANE_VERSION_MAJOR) + "." + std::to_string(ZORVANE_VERSION_MINOR) +
                                "." + std::to_string(ZORVANE_VERSION_PATCH);
    EXPECT_EQ(numbers, ZORVANE_PACKAGE_VERSION);
}

// One byte short of the size function's answer is too small, whatever else is
// wrong with the call; nothing is written then.
TEST(Core, BufferTooSmallComesFirstAndWritesNothing) {
    const std::string text = "Hello, World!", hex = "69DF83D4B603224C879727B45A639F90";
    const Call cases[] = {
        Encrypt(text, "K", 31),
        Encrypt("ends in zero\0"s, "K", 15),
        Decrypt(hex, "K", 15),
        Decrypt("zz" + hex, "K", 15),
        Into(7, [](char* out, std::size_t cap, std::size_t* size) {
            Cipher cipher("K");
            return zorvane_cipher_encrypt_blocks_hex(cipher.c, "abcd", 4, out, cap, size);
        }),
    };
    for (const Call& c : cases) {
        EXPECT_EQ(c.status, ZORVANE_BUFFER_TOO_SMALL);
        EXPECT_EQ(c.buffer, std::string(c.buffer.size(), kCanary));
    }
    // A larger buffer than needed is fine.
    EXPECT_EQ(Encrypt(text, "K", 100).out, hex);
    EXPECT_EQ(Decrypt(hex, "K", 100).out, text);
}

TEST(Core, RefusalsLeaveNoPlainTextBehind) {
    const std::string good = "69DF83D4B603224C879727B45A639F90";
    // Bad digits in the first block, in a later block, and in a partial block
    // after whole ones: the whole blocks before them must not stay in `out`.
    std::string first = good, later = good;
    first[0] = 'z';
    later[16] = 'G';
    for (const std::string& hex : {first, later, good + "0z", good + "01234567 9"}) {
        SCOPED_TRACE(hex);
        const Call d = Decrypt(hex, "K");
        EXPECT_EQ(d.status, ZORVANE_NOT_HEX);
        for (char ch : d.buffer) {
            EXPECT_TRUE(ch == kCanary || ch == '\0') << "a converted byte was left in out";
        }
    }
    const Call e = Encrypt("ends in zero\0"s, "K");
    EXPECT_EQ(e.status, ZORVANE_LAST_CHAR_NULL);
    EXPECT_EQ(e.buffer, std::string(e.buffer.size(), kCanary));
}

TEST(Core, NullPointers) {
    std::size_t size = 99;
    char out[32];
    EXPECT_EQ(zorvane_encrypt_hex(nullptr, 0, nullptr, 0, nullptr, 0, &size), ZORVANE_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zorvane_decrypt_hex(nullptr, 0, nullptr, 0, nullptr, 0, nullptr), ZORVANE_OK);
    ASSERT_EQ(zorvane_md5_hex(nullptr, 0, out), ZORVANE_OK);
    EXPECT_EQ(std::string(out, 32), "d41d8cd98f00b204e9800998ecf8427e");
    // The empty key is a null key, and eight zero bytes.
    EXPECT_EQ(Into(16, [](char* o, std::size_t cap, std::size_t* s) {
                  return zorvane_encrypt_hex("a", 1, nullptr, 0, o, cap, s);
              }).out,
              Encrypt("a", std::string(8, '\0')).out);
    // A null pointer with a nonzero size is no text at all.
    EXPECT_EQ(zorvane_encrypt_hex(nullptr, 3, "K", 1, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_encrypt_hex("abc", 3, nullptr, 1, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_decrypt_hex(nullptr, 32, "K", 1, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_encrypt_hex("abc", 3, "K", 1, nullptr, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_hex(nullptr, 1, out), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_hex("a", 1, nullptr), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_cipher_encrypt_hex(nullptr, "a", 1, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_cipher_decrypt_hex_blocks(nullptr, "", 0, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    zorvane_cipher_free(nullptr);
    zorvane_wipe(nullptr, 0);
}

// A terminated key is read up to its zero byte; decryption reads it only once
// the hex is known to be good.
TEST(Core, TerminatedKey) {
    const std::string text = "Hello, World!";
    const Call counted = Encrypt(text, "K");
    const Call terminated = Into(32, [&](char* o, std::size_t cap, std::size_t* s) {
        return zorvane_encrypt_hex(text.data(), text.size(), "K\0ignored", ZORVANE_TERMINATED, o, cap, s);
    });
    EXPECT_EQ(terminated.out, counted.out);
    Cipher fromTerminated("");
    zorvane_cipher_free(fromTerminated.c);
    fromTerminated.c = zorvane_cipher_new("K\0ignored", ZORVANE_TERMINATED);
    EXPECT_EQ(Into(32, [&](char* o, std::size_t cap, std::size_t* s) {
                  return zorvane_cipher_encrypt_hex(fromTerminated.c, text.data(), text.size(), o, cap, s);
              }).out,
              counted.out);
    // An unreadable key is never touched when a pair is bad.
    const char* unreadable = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(8));
    const Call bad = Into(16, [&](char* o, std::size_t cap, std::size_t* s) {
        return zorvane_decrypt_hex("0123456789ABCDEz", 16, unreadable, ZORVANE_TERMINATED, o, cap, s);
    });
    EXPECT_EQ(bad.status, ZORVANE_NOT_HEX);
}

struct FormCase {
    std::string hex;
    zorvane_hex_form form;
    std::size_t position;
};

TEST(Core, HexCheckReportsTheFirstProblemAndWhere) {
    const std::string block = "0123456789ABCDEF";
    const FormCase cases[] = {
        {"", ZORVANE_HEX_WHOLE, 0},
        {block, ZORVANE_HEX_WHOLE, 0},
        {"0123456789abcdeF" + block, ZORVANE_HEX_WHOLE, 0},
        {"0123z56789ABCDEF", ZORVANE_HEX_NOT_A_DIGIT, 5},
        {"0123 56789ABCDEF", ZORVANE_HEX_NOT_A_DIGIT, 5},
        {"0x23456789ABCDEF", ZORVANE_HEX_NOT_A_DIGIT, 2},
        {"01\0"s "3456789ABCDEF0", ZORVANE_HEX_NOT_A_DIGIT, 3},
        {"01\x80" "3456789ABCDEF0", ZORVANE_HEX_NOT_A_DIGIT, 3},
        {"0123456789ABCDEF\r\n", ZORVANE_HEX_NOT_A_DIGIT, 17},
        // In text order, a partial block's pairs included.
        {block + "01z3", ZORVANE_HEX_NOT_A_DIGIT, 19},
        {"0123456789ABCDEz" + block + "zz", ZORVANE_HEX_NOT_A_DIGIT, 16},
        // An unpaired last byte, whatever it is, then a partial block.
        {"z", ZORVANE_HEX_UNPAIRED_LAST, 1},
        {block + " ", ZORVANE_HEX_UNPAIRED_LAST, 17},
        {"69DF83D4B603224C879727B45A639F9", ZORVANE_HEX_UNPAIRED_LAST, 31},
        {"69DF83D4B603224", ZORVANE_HEX_UNPAIRED_LAST, 15},
        {"01", ZORVANE_HEX_PARTIAL_BLOCK, 1},
        {block + "01234567", ZORVANE_HEX_PARTIAL_BLOCK, 17},
        {block + block + "01", ZORVANE_HEX_PARTIAL_BLOCK, 33},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.hex);
        std::size_t position = 999;
        EXPECT_EQ(zorvane_hex_check(c.hex.data(), c.hex.size(), &position), c.form);
        EXPECT_EQ(position, c.position);
        // Only a bad digit makes decryption fail; the others are forgiven.
        EXPECT_EQ(Decrypt(c.hex, "K").status, c.form == ZORVANE_HEX_NOT_A_DIGIT ? ZORVANE_NOT_HEX : ZORVANE_OK);
    }
    EXPECT_EQ(zorvane_hex_check(nullptr, 0, nullptr), ZORVANE_HEX_WHOLE);
}

TEST(Core, HexProblemLines) {
    const std::string block = "0123456789ABCDEF";
    const struct {
        std::string hex, line;
    } cases[] = {
        {"", ""},
        {block, ""},
        {"0123z56789ABCDEF", "byte 5 is 'z', not a hex digit"},
        {"01 3", "byte 3 is ' ', not a hex digit"},
        {"01\x00" "3"s, "byte 3 is \\x00, not a hex digit"},
        {"\xFF" "1", "byte 1 is \\xFF, not a hex digit"},
        {"'1", "byte 1 is \\x27, not a hex digit"},
        {"\\1", "byte 1 is \\x5C, not a hex digit"},
        {"69DF83D4B603224C879727B45A639F9", "31 hex digits: the last one is unpaired"},
        {"7", "1 hex digit: it is unpaired"},
        {"z", "1 byte: it is unpaired"},
        {block + " ", "17 bytes: the last one is unpaired"},
        {block + "01234567", "8 hex digits after the last whole block"},
    };
    for (const auto& c : cases) {
        char line[ZORVANE_HEX_PROBLEM_SIZE];
        std::memset(line, 'x', sizeof line);
        EXPECT_EQ(zorvane_hex_problem(c.hex.data(), c.hex.size(), line), c.line.size());
        EXPECT_EQ(std::string(line), c.line);
    }
}

TEST(Core, HexProblemFromACheckedPrefixIsTheWholeTextsLine) {
    // A chunked caller passes how many leading bytes it found to be digits.
    // Whatever that count, the line is the whole text's (positions and sizes
    // from its start), and the bytes before it are not read: here they are
    // replaced by bytes that are no digits.
    const std::string blocks = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
    const std::string texts[] = {
        blocks,
        blocks + "01z3",
        "0123456789ABCDEF0123456789ABCDEz" + blocks,
        blocks + "7",
        blocks + "z",
        blocks + "0123456789",
        blocks + "012345678",
    };
    for (const std::string& text : texts) {
        char whole[ZORVANE_HEX_PROBLEM_SIZE];
        const std::size_t size = zorvane_hex_problem(text.data(), text.size(), whole);
        std::size_t position = 0;
        const std::size_t digits = zorvane_hex_check(text.data(), text.size(), &position) == ZORVANE_HEX_NOT_A_DIGIT
                                       ? position - 1
                                       : text.size() / 2 * 2;
        for (std::size_t checked = 0; checked <= digits; ++checked) {
            SCOPED_TRACE(text + " checked " + std::to_string(checked));
            const std::string unread = std::string(checked, 'z') + text.substr(checked);
            char line[ZORVANE_HEX_PROBLEM_SIZE];
            EXPECT_EQ(zorvane_hex_problem_from(unread.data(), unread.size(), checked, line), size);
            EXPECT_EQ(std::string(line), std::string(whole));
        }
    }
    // A count beyond the pairs counts as all of them; the unpaired byte is read.
    const struct {
        std::string hex, line;
    } beyond[] = {
        {"zzzzzzzzzzzzzzzz7", "17 hex digits: the last one is unpaired"},
        {"zzzzzzzzzzzzzzzzz", "17 bytes: the last one is unpaired"},
        {"zzzzzzzzzzzzzzzz", ""},
    };
    for (const auto& c : beyond) {
        char line[ZORVANE_HEX_PROBLEM_SIZE];
        EXPECT_EQ(zorvane_hex_problem_from(c.hex.data(), c.hex.size(), SIZE_MAX, line), c.line.size());
        EXPECT_EQ(std::string(line), c.line);
    }
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    EXPECT_EQ(zorvane_hex_problem_from(nullptr, 0, 5, line), 0u);
}

TEST(Core, BlockCallsPadNothingRefuseNothingTrimNothing) {
    Cipher cipher("K");
    auto blocks = [&](const std::string& in) {
        return Into(zorvane_encrypted_size(in.size()), [&](char* o, std::size_t cap, std::size_t* s) {
            return zorvane_cipher_encrypt_blocks_hex(cipher.c, in.data(), in.size(), o, cap, s);
        });
    };
    auto unblocks = [&](const std::string& hex) {
        return Into(hex.size() / 2, [&](char* o, std::size_t cap, std::size_t* s) {
            return zorvane_cipher_decrypt_hex_blocks(cipher.c, hex.data(), hex.size(), o, cap, s);
        });
    };
    const std::string padded = "Hello, World!\0\0\0"s;
    const Call e = blocks(padded);
    EXPECT_EQ(e.status, ZORVANE_OK);
    EXPECT_EQ(e.out, "69DF83D4B603224C879727B45A639F90");
    EXPECT_EQ(unblocks(e.out).out, padded) << "trailing zeros kept";
    EXPECT_EQ(unblocks(Lower(e.out)).out, padded);
    EXPECT_EQ(blocks(""s).status, ZORVANE_OK);
    EXPECT_EQ(unblocks("").out, "");
    EXPECT_EQ(blocks("1234567").status, ZORVANE_NOT_WHOLE_BLOCKS);
    EXPECT_EQ(blocks("123456789").status, ZORVANE_NOT_WHOLE_BLOCKS);
    EXPECT_EQ(unblocks(e.out.substr(0, 31)).status, ZORVANE_NOT_WHOLE_BLOCKS);
    EXPECT_EQ(unblocks(e.out.substr(0, 24)).status, ZORVANE_NOT_WHOLE_BLOCKS);
    const Call bad = unblocks(e.out.substr(0, 16) + "0123456789ABCDEz");
    EXPECT_EQ(bad.status, ZORVANE_NOT_HEX);
    for (char ch : bad.buffer) EXPECT_TRUE(ch == kCanary || ch == '\0');
}

// What a frame that works in chunks does: the text in chunks of whole blocks,
// the last padded once; the hex in chunks, trailing zeros trimmed once. Zero
// bytes sit on both sides of every chunk boundary, and the chunk sizes cover
// the table and the bitsliced paths.
TEST(Core, ChunkedRoundTripEqualsTheWholeTextCall) {
    Cipher cipher("chunk key");
    for (const std::size_t chunk : {8u, 16u, 64u, 1024u, 8u * 300}) {
        SCOPED_TRACE(chunk);
        std::string text;
        for (std::size_t i = 0; i < 5 * chunk + 5; ++i) {
            text.push_back(i % chunk == 0 || i % chunk == chunk - 1 ? '\0' : static_cast<char>('a' + i % 26));
        }
        text.back() = 'z';
        const std::string whole = Encrypt(text, "chunk key").out;
        std::string joined;
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            std::string piece = text.substr(at, chunk);
            piece.resize((piece.size() + 7) / 8 * 8, '\0');  // only the last one grows
            const Call c = Into(2 * piece.size(), [&](char* o, std::size_t cap, std::size_t* s) {
                return zorvane_cipher_encrypt_blocks_hex(cipher.c, piece.data(), piece.size(), o, cap, s);
            });
            ASSERT_EQ(c.status, ZORVANE_OK);
            joined += c.out;
        }
        EXPECT_EQ(joined, whole);
        std::string plain;
        for (std::size_t at = 0; at < whole.size(); at += 2 * chunk) {
            const std::string piece = whole.substr(at, 2 * chunk);
            const Call c = Into(piece.size() / 2, [&](char* o, std::size_t cap, std::size_t* s) {
                return zorvane_cipher_decrypt_hex_blocks(cipher.c, piece.data(), piece.size(), o, cap, s);
            });
            ASSERT_EQ(c.status, ZORVANE_OK);
            plain += c.out;
        }
        plain.erase(plain.find_last_not_of('\0') + 1);
        EXPECT_EQ(plain, text);
        EXPECT_EQ(Decrypt(whole, "chunk key").out, text);
    }
}

TEST(Core, OneCipherServesManyThreads) {
    Cipher cipher("shared");
    const std::string text(5000, 'q');
    const std::string expected = Encrypt(text, "shared").out;
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string out(expected.size(), '\0');
                std::size_t size = 0;
                zorvane_cipher_encrypt_hex(cipher.c, text.data(), text.size(), out.data(), out.size(), &size);
                good[t] += out == expected;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good, std::vector<int>(8, 50));
}

TEST(Core, WipeZeroes) {
    std::string secret = "payroll record";
    zorvane_wipe(secret.data(), secret.size());
    EXPECT_EQ(secret, std::string(14, '\0'));
}

}  // namespace

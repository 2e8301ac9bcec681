// The batch calls of <zorvane/core.h> against the one-text calls: every text
// of a random batch must give what its own call gives, status included, at
// sizes from 0 to several thousand bytes, so that the runs of gathered short
// texts cross every path threshold of the DES code (the table rounds, one
// padded pass, whole passes of every width, the end of a gathered group).
#include <zorvane/core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Cipher {
    explicit Cipher(const std::string& key) : c(zorvane_cipher_new(key.data(), key.size())) {}
    ~Cipher() { zorvane_cipher_free(c); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    zorvane_cipher* c;
};

struct One {
    zorvane_status status;
    std::string out;
};

One EncryptOne(const zorvane_cipher* c, const std::string& text) {
    std::string out(zorvane_encrypted_size(text.size()), '\0');
    std::size_t size = 0;
    const zorvane_status status = zorvane_cipher_encrypt_hex(c, text.data(), text.size(), out.data(), out.size(), &size);
    return {status, out.substr(0, size)};
}

One DecryptOne(const zorvane_cipher* c, const std::string& hex) {
    std::string out(zorvane_decrypted_bound(hex.size()), '\0');
    std::size_t size = 0;
    const zorvane_status status = zorvane_cipher_decrypt_hex(c, hex.data(), hex.size(), out.data(), out.size(), &size);
    return {status, out.substr(0, size)};
}

// Texts joined, with `lead` bytes before the first (offsets[0] need not be 0).
struct Joined {
    std::string bytes;
    std::vector<std::size_t> offsets;
    Joined(const std::vector<std::string>& texts, std::size_t lead) : bytes(lead, '#') {
        offsets.push_back(lead);
        for (const std::string& t : texts) {
            bytes += t;
            offsets.push_back(bytes.size());
        }
    }
};

struct Many {
    zorvane_status status;
    std::vector<std::string> results;
    std::vector<zorvane_status> statuses;
    std::string tail;  // the bytes of `out` after the last result
};

template <class Call>
Many RunMany(const std::vector<std::string>& texts, std::size_t need, Call&& call) {
    const Joined joined(texts, 5);
    const std::size_t n = texts.size();
    std::string out(need + 8, '\xA5');
    std::vector<std::size_t> outOffsets(n + 1, 99);
    std::vector<zorvane_status> statuses(n, ZORVANE_INVALID_ARGUMENT);  // a status no text gets
    Many m;
    m.status = call(joined.bytes.data(), joined.offsets.data(), n, out.data(), need, outOffsets.data(),
                    statuses.data());
    EXPECT_EQ(out.substr(need), std::string(8, '\xA5')) << "written past out_capacity";
    if (m.status != ZORVANE_OK) return m;
    EXPECT_EQ(outOffsets[0], 0u);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(outOffsets[i], outOffsets[i + 1]);
        m.results.push_back(out.substr(outOffsets[i], outOffsets[i + 1] - outOffsets[i]));
    }
    EXPECT_LE(outOffsets[n], need);
    m.tail = out.substr(outOffsets[n], need - outOffsets[n]);
    m.statuses = statuses;
    return m;
}

Many EncryptMany(const zorvane_cipher* c, const std::vector<std::string>& texts) {
    std::size_t need = 0;
    for (const auto& t : texts) need += zorvane_encrypted_size(t.size());
    return RunMany(texts, need, [&](const char* b, const std::size_t* o, std::size_t n, char* out, std::size_t cap,
                                    std::size_t* oo, zorvane_status* s) {
        return zorvane_cipher_encrypt_hex_many(c, b, o, n, out, cap, oo, s);
    });
}

Many DecryptMany(const zorvane_cipher* c, const std::vector<std::string>& hexes) {
    std::size_t need = 0;
    for (const auto& h : hexes) need += zorvane_decrypted_bound(h.size());
    return RunMany(hexes, need, [&](const char* b, const std::size_t* o, std::size_t n, char* out, std::size_t cap,
                                    std::size_t* oo, zorvane_status* s) {
        return zorvane_cipher_decrypt_hex_many(c, b, o, n, out, cap, oo, s);
    });
}

// A size: mostly short records, some around the pass widths, a few long.
std::size_t RandomSize(std::mt19937_64& rng) {
    switch (rng() % 8) {
        case 0: return 0;
        case 1: case 2: case 3: return rng() % 64;
        case 4: case 5: return rng() % 600;
        case 6: return 8 * (rng() % 600) + rng() % 9;  // up to the widest pass and past it
        default: return rng() % 6000;
    }
}

std::string RandomText(std::mt19937_64& rng, std::size_t n) {
    std::string t(n, '\0');
    for (char& ch : t) ch = static_cast<char>(rng() % 5 == 0 ? 0 : rng());
    return t;
}

// Hex that decrypts to plain text with zero bytes at its end (more than a
// block of them too, and more than 64 at times), the cases each text's own
// trimming must get right.
std::string ZeroEndedHex(const zorvane_cipher* c, std::mt19937_64& rng) {
    std::string blocks = RandomText(rng, 8 * (rng() % 40));
    blocks.append(8 * (1 + rng() % 12), '\0');
    std::string hex(2 * blocks.size(), '\0');
    std::size_t size = 0;
    EXPECT_EQ(zorvane_cipher_encrypt_blocks_hex(c, blocks.data(), blocks.size(), hex.data(), hex.size(), &size),
              ZORVANE_OK);
    return hex;
}

TEST(CoreBatch, EveryTextAsItsOwnCall) {
    Cipher cipher("batch key");
    std::mt19937_64 rng(25);
    for (int round = 0; round < 60; ++round) {
        const std::size_t n = round < 3 ? round : 1 + rng() % (round % 4 == 0 ? 2000 : 120);
        std::vector<std::string> texts, hexes;
        for (std::size_t i = 0; i < n; ++i) {
            std::string t = RandomText(rng, RandomSize(rng));
            if (!t.empty() && t.back() == '\0' && rng() % 3 != 0) t.back() = 'x';  // some stay refused
            texts.push_back(t);
            std::string h = EncryptOne(cipher.c, t).out;
            if (h.empty()) {  // an empty or refused text: hex of a text near it
                std::string near(t.data(), t.size() / 2);
                near.push_back('x');
                h = EncryptOne(cipher.c, near).out;
            }
            switch (rng() % 10) {
                case 0: h[rng() % h.size()] = "zG \xC3"[rng() % 4]; break;  // a bad pair, anywhere
                case 1: h.resize(h.size() - 1 - rng() % 15); break;        // a partial last block
                case 2: h += "0123456789abcdef"[rng() % 16]; break;        // an odd last digit
                case 3: h = ZeroEndedHex(cipher.c, rng); break;
                case 4: for (char& ch : h) ch = static_cast<char>(std::tolower(ch)); break;
                default: break;
            }
            hexes.push_back(h);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " texts");
        const Many e = EncryptMany(cipher.c, texts);
        ASSERT_EQ(e.status, ZORVANE_OK);
        const Many d = DecryptMany(cipher.c, hexes);
        ASSERT_EQ(d.status, ZORVANE_OK);
        for (std::size_t i = 0; i < n; ++i) {
            const One oneE = EncryptOne(cipher.c, texts[i]);
            EXPECT_EQ(e.statuses[i], oneE.status) << i;
            EXPECT_EQ(e.results[i], oneE.out) << i;
            const One oneD = DecryptOne(cipher.c, hexes[i]);
            EXPECT_EQ(d.statuses[i], oneD.status) << i;
            EXPECT_EQ(d.results[i], oneD.out) << i;
        }
        // What decryption moved down leaves no plain byte behind: after the
        // results, `out` holds zeros or what the caller left there.
        EXPECT_EQ(d.tail.find_first_not_of("\0\xA5"s), std::string::npos);
    }
}

// Many short records at once cross the thresholds that one of them alone
// never reaches; each group of them must equal the records' own calls.
TEST(CoreBatch, RunsOfEqualRecordsAroundEveryWidth) {
    Cipher cipher("K");
    for (const std::size_t record : {1u, 8u, 30u, 64u}) {
        for (const std::size_t count : {47u, 48u, 128u, 129u, 300u, 513u, 2000u}) {
            SCOPED_TRACE(std::to_string(count) + " records of " + std::to_string(record));
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < count; ++i) texts.push_back(std::string(record, static_cast<char>('a' + i % 26)));
            const Many e = EncryptMany(cipher.c, texts);
            ASSERT_EQ(e.status, ZORVANE_OK);
            const Many d = DecryptMany(cipher.c, e.results);
            ASSERT_EQ(d.status, ZORVANE_OK);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(e.results[i], EncryptOne(cipher.c, texts[i]).out) << i;
                ASSERT_EQ(d.results[i], texts[i]) << i;
            }
        }
    }
}

TEST(CoreBatch, Md5OfEveryText) {
    std::mt19937_64 rng(5);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(RandomText(rng, i < 130 ? i : RandomSize(rng)));
    const Joined joined(texts, 3);
    std::string out(32 * texts.size(), '\0');
    ASSERT_EQ(zorvane_md5_hex_many(joined.bytes.data(), joined.offsets.data(), texts.size(), out.data(), out.size()),
              ZORVANE_OK);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char one[32];
        ASSERT_EQ(zorvane_md5_hex(texts[i].data(), texts[i].size(), one), ZORVANE_OK);
        EXPECT_EQ(out.substr(32 * i, 32), std::string(one, 32)) << i;
    }
}

// The rules of a whole batch call that one-text calls do not have.
TEST(CoreBatch, WholeCallRules) {
    Cipher cipher("K");
    char out[64];
    std::size_t outOffsets[3];
    zorvane_status statuses[2];
    const char texts[] = "Hello, World!";
    const std::size_t decreasing[] = {0, 8, 4};
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, decreasing, 2, out, 64, outOffsets, statuses),
              ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_hex_many(texts, decreasing, 2, out, 64), ZORVANE_INVALID_ARGUMENT);
    const std::size_t empty[] = {7, 7, 7};
    EXPECT_EQ(zorvane_cipher_decrypt_hex_many(cipher.c, nullptr, empty, 2, nullptr, 0, outOffsets, statuses),
              ZORVANE_OK)
        << "no texts at all: nothing to point at";
    EXPECT_EQ(outOffsets[2], 0u);
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, empty, 2, out, 64, nullptr, statuses),
              ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, empty, 0, nullptr, 0, outOffsets, nullptr), ZORVANE_OK);
    EXPECT_EQ(zorvane_md5_hex_many(nullptr, empty, 2, out, 63), ZORVANE_BUFFER_TOO_SMALL);
    // Each text's result can be represented, their sum cannot.
    const std::size_t huge[] = {0, SIZE_MAX / 4, SIZE_MAX / 4 * 2};
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, huge, 2, out, 64, outOffsets, statuses),
              ZORVANE_OUT_OF_MEMORY);
    // The arrays the call fills may not overlap each other or an input.
    const std::size_t two[] = {0, 5, 13};
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, two, 2, out, 64, outOffsets,
                                              reinterpret_cast<zorvane_status*>(outOffsets + 1)),
              ZORVANE_INVALID_ARGUMENT);
    std::size_t offsetsInPlace[3] = {0, 5, 13};
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, offsetsInPlace, 2, out, 64, offsetsInPlace, statuses),
              ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_cipher_encrypt_hex_many(cipher.c, texts, two, 2, out, 64, outOffsets, statuses), ZORVANE_OK);
    EXPECT_EQ(outOffsets[2], 32u);
}

}  // namespace

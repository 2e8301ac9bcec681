// The stream calls of <zorvane/core.h>: a text in chunks of any size gives
// what the one-text call gives for the whole, and what each update gives out
// is what its size function said, the same for any bytes of those sizes.
#include <zorvane/core.h>

#include <gtest/gtest.h>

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

// Random cuts of a text of `n` bytes, empty chunks included, with cuts next
// to each other and at the block edges.
std::vector<std::size_t> Cuts(std::mt19937_64& rng, std::size_t n) {
    std::vector<std::size_t> cuts;
    // Now and then one byte at a time: every pair is split.
    const std::size_t step = rng() % 8 == 0 ? 1 : 1 + rng() % (rng() % 2 ? 20 : 700);
    for (std::size_t at = 0; at < n;) {
        const std::size_t from = at;
        at += rng() % 5 == 0 ? 0 : 1 + rng() % step;
        if (rng() % 4 == 0 && at / 8 * 8 >= from) at = at / 8 * 8;
        cuts.push_back(std::min(at, n));
    }
    cuts.push_back(n);
    return cuts;
}

struct Streamed {
    zorvane_status status = ZORVANE_OK;  // of the call that failed, or of the final
    std::size_t failedAt = 0;            // the index of the update that failed; cuts.size() for the final
    std::string out;
    std::vector<std::size_t> sizes;  // what each update gave out
    unsigned long long zeros = 0;
};

Streamed Encrypt(const zorvane_cipher* c, const std::string& text, const std::vector<std::size_t>& cuts) {
    zorvane_encrypt_stream state;
    EXPECT_EQ(zorvane_encrypt_stream_init(&state, c), ZORVANE_OK);
    Streamed s;
    std::size_t at = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::size_t n = cuts[k] - at;
        const std::size_t expected = zorvane_encrypt_stream_update_size(&state, n);
        std::string out(expected, '\0');
        std::size_t size = 99;
        s.status = zorvane_encrypt_stream_update(&state, text.data() + at, n, out.data(), out.size(), &size);
        if (s.status != ZORVANE_OK) {
            s.failedAt = k;
            return s;
        }
        EXPECT_EQ(size, expected);
        s.sizes.push_back(size);
        s.out += out;
        at = cuts[k];
    }
    s.failedAt = cuts.size();
    const std::size_t last = zorvane_encrypt_stream_final_size(&state);
    EXPECT_EQ(last, text.empty() ? 0u : 16u);
    std::string out(last, '\0');
    std::size_t size = 99;
    s.status = zorvane_encrypt_stream_final(&state, out.data(), out.size(), &size);
    s.out += out.substr(0, size);
    const zorvane_encrypt_stream zero{};
    EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0) << "state not wiped";
    return s;
}

Streamed Decrypt(const zorvane_cipher* c, const std::string& hex, const std::vector<std::size_t>& cuts) {
    zorvane_decrypt_stream state;
    EXPECT_EQ(zorvane_decrypt_stream_init(&state, c), ZORVANE_OK);
    Streamed s;
    std::size_t at = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::size_t n = cuts[k] - at;
        const std::size_t expected = zorvane_decrypt_stream_update_size(&state, n);
        std::string out(expected + 4, '\xA5');
        std::size_t size = 99;
        s.status = zorvane_decrypt_stream_update(&state, hex.data() + at, n, out.data(), expected, &size);
        EXPECT_EQ(out.substr(expected), "\xA5\xA5\xA5\xA5") << "written past out_capacity";
        if (s.status != ZORVANE_OK) {
            EXPECT_EQ(out.substr(0, expected).find_first_not_of("\0\xA5"s), std::string::npos)
                << "a refused chunk left plain bytes";
            const zorvane_decrypt_stream zero{};
            EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0) << "state not wiped";
            s.failedAt = k;
            return s;
        }
        EXPECT_EQ(size, expected);
        s.sizes.push_back(size);
        s.out += out.substr(0, size);
        at = cuts[k];
    }
    s.failedAt = cuts.size();
    std::size_t size = 99;
    s.status = zorvane_decrypt_stream_final(&state, nullptr, 0, &size, &s.zeros);
    EXPECT_EQ(size, 0u);
    return s;
}

std::string OneHex(const zorvane_cipher* c, const std::string& text, zorvane_status& status) {
    std::string out(zorvane_encrypted_size(text.size()), '\0');
    std::size_t size = 0;
    status = zorvane_cipher_encrypt_hex(c, text.data(), text.size(), out.data(), out.size(), &size);
    return out.substr(0, size);
}

std::string OnePlain(const zorvane_cipher* c, const std::string& hex, zorvane_status& status) {
    std::string out(zorvane_decrypted_bound(hex.size()), '\0');
    std::size_t size = 0;
    status = zorvane_cipher_decrypt_hex(c, hex.data(), hex.size(), out.data(), out.size(), &size);
    return out.substr(0, size);
}

std::string RandomText(std::mt19937_64& rng, std::size_t n) {
    std::string t(n, '\0');
    for (char& ch : t) ch = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    return t;
}

TEST(CoreStream, EncryptionInAnyChunksEqualsTheWholeText) {
    Cipher cipher("stream");
    std::mt19937_64 rng(2);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = round < 40 ? round : rng() % (round % 10 == 0 ? 20000 : 600);
        std::string text = RandomText(rng, n);
        const bool zeroEnd = !text.empty() && text.back() == '\0';
        const std::vector<std::size_t> cuts = Cuts(rng, n);
        SCOPED_TRACE(std::to_string(n) + " bytes in " + std::to_string(cuts.size()) + " chunks");
        zorvane_status whole;
        const std::string hex = OneHex(cipher.c, text, whole);
        const Streamed s = Encrypt(cipher.c, text, cuts);
        EXPECT_EQ(s.status, whole);
        if (zeroEnd) {
            // Refused at the final; the last block was never given out.
            EXPECT_EQ(s.status, ZORVANE_LAST_CHAR_NULL);
            EXPECT_EQ(s.failedAt, cuts.size());
            EXPECT_EQ(s.out.size(), zorvane_encrypted_size(n) - 16);
            continue;
        }
        EXPECT_EQ(s.out, hex);
        // Other bytes of the same sizes: the same amounts given out.
        const Streamed other = Encrypt(cipher.c, std::string(n, 'A'), cuts);
        EXPECT_EQ(other.sizes, s.sizes);
    }
}

TEST(CoreStream, DecryptionInAnyChunksEqualsTheWholeText) {
    Cipher cipher("stream");
    std::mt19937_64 rng(3);
    for (int round = 0; round < 600; ++round) {
        std::string text = RandomText(rng, round < 50 ? round : rng() % (round % 10 == 0 ? 20000 : 700));
        if (rng() % 3 == 0) {
            // plain bytes that end in zeros, more than a block of them too, and
            // at times over several whole chunks
            text.append(rng() % 4 == 0 ? 600 + rng() % 3000 : 1 + rng() % 40, '\0');
        }
        std::string hex(2 * ((text.size() + 7) / 8 * 8), '\0');
        text.resize(hex.size() / 2, '\0');
        std::size_t size = 0;
        ASSERT_EQ(zorvane_cipher_encrypt_blocks_hex(cipher.c, text.data(), text.size(), hex.data(), hex.size(), &size),
                  ZORVANE_OK);
        std::size_t bad = SIZE_MAX;
        switch (rng() % 7) {
            case 0:
                if (!hex.empty()) hex[bad = rng() % hex.size()] = "zG \xC3"[rng() % 4];
                break;
            case 1: hex += std::string("0123456789ABCDEF").substr(0, 1 + rng() % 15); break;  // a partial block
            case 2: hex += "z"; break;                                                   // an odd last byte
            case 3:  // a bad pair in a partial last block
                hex += "0123456789ABCD";
                hex[bad = hex.size() - 1 - rng() % 14] = 'x';
                break;
            case 4: for (char& ch : hex) ch = static_cast<char>(std::tolower(ch)); break;
            default: break;
        }
        const std::vector<std::size_t> cuts = Cuts(rng, hex.size());
        SCOPED_TRACE(std::to_string(hex.size()) + " digits in " + std::to_string(cuts.size()) + " chunks");
        zorvane_status whole;
        const std::string plain = OnePlain(cipher.c, hex, whole);
        const Streamed s = Decrypt(cipher.c, hex, cuts);
        if (whole == ZORVANE_NOT_HEX) {
            // From the update whose chunk completes the bad pair.
            ASSERT_EQ(s.status, ZORVANE_NOT_HEX);
            const std::size_t pairEnd = bad / 2 * 2 + 1;
            EXPECT_LT(pairEnd, cuts[s.failedAt]);
            EXPECT_GE(pairEnd, s.failedAt == 0 ? 0 : cuts[s.failedAt - 1]);
            continue;
        }
        ASSERT_EQ(s.status, ZORVANE_OK);
        ASSERT_LE(s.zeros, s.out.size());
        EXPECT_EQ(s.out.substr(s.out.size() - s.zeros), std::string(s.zeros, '\0'));
        EXPECT_EQ(s.out.substr(0, s.out.size() - s.zeros), plain);
        std::string other(hex.size(), '0');  // other digits of the same sizes
        EXPECT_EQ(Decrypt(cipher.c, other, cuts).sizes, s.sizes);
    }
}

// The size functions from the sizes alone, at the edges of a block.
TEST(CoreStream, SizeFunctions) {
    Cipher cipher("K");
    zorvane_encrypt_stream e;
    zorvane_decrypt_stream d;
    ASSERT_EQ(zorvane_encrypt_stream_init(&e, cipher.c), ZORVANE_OK);
    ASSERT_EQ(zorvane_decrypt_stream_init(&d, cipher.c), ZORVANE_OK);
    const struct {
        std::size_t chunk, hex;
    } fresh[] = {{0, 0}, {1, 0}, {8, 0}, {9, 16}, {16, 16}, {17, 32}, {SIZE_MAX, 0}};
    for (const auto& c : fresh) EXPECT_EQ(zorvane_encrypt_stream_update_size(&e, c.chunk), c.hex) << c.chunk;
    char out[32];
    std::size_t size = 0;
    ASSERT_EQ(zorvane_encrypt_stream_update(&e, "12345678", 8, out, 0, &size), ZORVANE_OK);  // all kept back
    EXPECT_EQ(zorvane_encrypt_stream_update_size(&e, 0), 0u);
    EXPECT_EQ(zorvane_encrypt_stream_update_size(&e, 1), 16u);
    EXPECT_EQ(zorvane_encrypt_stream_update(&e, "9", 1, out, 15, &size), ZORVANE_BUFFER_TOO_SMALL);
    ASSERT_EQ(zorvane_encrypt_stream_init(&e, cipher.c), ZORVANE_OK);
    EXPECT_EQ(zorvane_encrypt_stream_update(&e, out, SIZE_MAX, out, 32, &size), ZORVANE_OUT_OF_MEMORY);
    const struct {
        std::size_t chunk, plain;
    } digits[] = {{0, 0}, {15, 0}, {16, 8}, {31, 8}, {32, 16}, {SIZE_MAX, SIZE_MAX / 16 * 8}};
    for (const auto& c : digits) EXPECT_EQ(zorvane_decrypt_stream_update_size(&d, c.chunk), c.plain) << c.chunk;
    ASSERT_EQ(zorvane_decrypt_stream_update(&d, "0123456", 7, nullptr, 0, &size), ZORVANE_OK);
    EXPECT_EQ(zorvane_decrypt_stream_update_size(&d, 8), 0u);
    EXPECT_EQ(zorvane_decrypt_stream_update_size(&d, 9), 8u);
}

}  // namespace

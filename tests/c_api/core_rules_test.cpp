// The argument rules of <zorvane/core.h>, every entry point through every
// rule: a null pointer, a size whose result cannot be represented, a buffer
// too small, an output over an input, a size of no whole blocks, and the
// text's own rule. Each entry point is called with every combination of the
// faults it can have; the status must be that of the first fault in the
// header's order, and a failed call must leave the caller's memory as it was.
#include <zorvane/core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

enum Fault : unsigned {
    kNull = 1,      // a null pointer with a nonzero size
    kHuge = 2,      // a size whose result cannot be represented
    kSmall = 4,     // out_capacity one short
    kOverlap = 8,   // out over an input
    kBlocks = 16,   // no whole number of blocks (block calls)
    kContent = 32,  // the text's own rule
};

constexpr char kCanary = '\x5A';
const std::string kText = "Hello, World!", kHex = "69DF83D4B603224C879727B45A639F90";

// The caller's memory of one call: inputs near the start, `out` at kOut,
// the arrays of a batch call after it. A failed call must leave all of it.
struct Arena {
    static constexpr std::size_t kIn = 16, kOut = 512, kOutOffsets = 768, kStatuses = 896;
    std::vector<char> bytes = std::vector<char>(1024, kCanary);
    std::vector<char> before;  // the bytes just before the call, its inputs in place

    void Snap() { before = bytes; }

    char* Put(const std::string& s, std::size_t at = kIn) {
        std::memcpy(bytes.data() + at, s.data(), s.size());
        return bytes.data() + at;
    }
    char* Out() { return bytes.data() + kOut; }
    std::size_t* OutOffsets() { return reinterpret_cast<std::size_t*>(bytes.data() + kOutOffsets); }
    zorvane_status* Statuses() { return reinterpret_cast<zorvane_status*>(bytes.data() + kStatuses); }
};

struct Cipher {
    explicit Cipher(const std::string& key) : c(zorvane_cipher_new(key.data(), key.size())) {}
    ~Cipher() { zorvane_cipher_free(c); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    zorvane_cipher* c;
};

struct EntryPoint {
    const char* name;
    unsigned faults;              // those it can have
    zorvane_status content;       // the status of its text's rule, for kContent
    // Makes the call with the faults `f`, in `arena`; `size` gets *out_size
    // where the call has one.
    std::function<zorvane_status(unsigned f, Arena& arena, std::size_t& size)> call;
    // A terminated key is read, and so measured for the overlap rule, only
    // once the text has passed its own rule (decryption: once it has
    // written the converted pairs, which it wipes).
    bool contentFirst = false;
};

// The status of the first rule broken, in the header's order.
zorvane_status Expected(unsigned f, zorvane_status content, bool contentFirst) {
    if (contentFirst && (f & kContent)) return content;
    if (f & kNull) return ZORVANE_INVALID_ARGUMENT;
    if (f & kHuge) return ZORVANE_OUT_OF_MEMORY;
    if (f & kSmall) return ZORVANE_BUFFER_TOO_SMALL;
    if (f & kOverlap) return ZORVANE_INVALID_ARGUMENT;
    if (f & kBlocks) return ZORVANE_NOT_WHOLE_BLOCKS;
    if (f & kContent) return content;
    return ZORVANE_OK;
}

std::vector<EntryPoint> EntryPoints(const zorvane_cipher* cipher) {
    const std::string zeroEnd = "Hello, World\0"s, badHex = "69DF83D4B603224C879727B45A639Fz0";
    // The text of an encryption with faults f, in the arena; its size.
    auto text = [=](unsigned f, Arena& a, std::size_t& n) -> const char* {
        const std::string& t = f & kContent ? zeroEnd : kText;
        n = f & kHuge ? SIZE_MAX : t.size();
        return f & kNull ? nullptr : a.Put(t);
    };
    auto hex = [=](unsigned f, Arena& a, std::size_t& n, std::size_t whole = 32) -> const char* {
        const std::string h = (f & kContent ? badHex : kHex).substr(0, f & kBlocks ? 24 : whole);
        n = h.size();
        return f & kNull ? nullptr : a.Put(h);
    };
    // `out` for `need` bytes: over the input at kIn with kOverlap, one short with kSmall.
    auto out = [](unsigned f, Arena& a, std::size_t need, std::size_t& capacity) -> char* {
        capacity = f & kSmall ? need - 1 : need;
        if (f & kHuge) capacity = 64;
        return f & kOverlap ? a.bytes.data() + Arena::kIn + 3 : a.Out();
    };
    const unsigned encrypt = kNull | kHuge | kSmall | kOverlap | kContent;
    const unsigned decrypt = kNull | kSmall | kOverlap | kContent;
    return {
        {"zorvane_encrypt_hex", encrypt, ZORVANE_LAST_CHAR_NULL,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* t = text(f, a, n);
             char* o = out(f, a, 32, cap);
             a.Snap();
             return zorvane_encrypt_hex(t, n, "K", 1, o, cap, &size);
         }},
        {"zorvane_encrypt_hex, out over the key", kSmall | kOverlap | kContent, ZORVANE_LAST_CHAR_NULL,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* t = f & kContent ? zeroEnd.data() : kText.data();
             n = kText.size();
             const char* key = a.Put("key", 8);
             char* o = f & kOverlap ? a.bytes.data() + 10 : a.Out();
             cap = f & kSmall ? 31 : 32;
             a.Snap();
             return zorvane_encrypt_hex(t, n, key, 3, o, cap, &size);
         }},
        {"zorvane_encrypt_hex, a terminated key running into out", kOverlap | kContent, ZORVANE_LAST_CHAR_NULL,
         [=](unsigned f, Arena& a, std::size_t& size) {
             // The key begins below out: only its length shows the overlap.
             const char* key = a.Put(std::string(Arena::kOut - 101, 'k') + '\0', 100);
             char* o = a.Out() - (f & kOverlap ? 8 : 0);
             const std::string& t = f & kContent ? zeroEnd : kText;
             a.Snap();
             return zorvane_encrypt_hex(t.data(), t.size(), key, ZORVANE_TERMINATED, o, 32, &size);
         },
         true},
        {"zorvane_decrypt_hex", decrypt, ZORVANE_NOT_HEX,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* h = hex(f, a, n);
             char* o = out(f, a, 16, cap);
             a.Snap();
             return zorvane_decrypt_hex(h, n, "K", 1, o, cap, &size);
         }},
        {"zorvane_decrypt_hex, a terminated key running into out", kOverlap | kContent, ZORVANE_NOT_HEX,
         [=](unsigned f, Arena& a, std::size_t& size) {
             const char* key = a.Put(std::string(Arena::kOut - 101, 'k') + '\0', 100);
             char* o = a.Out() - (f & kOverlap ? 8 : 0);
             const std::string& h = f & kContent ? badHex : kHex;
             a.Snap();
             return zorvane_decrypt_hex(h.data(), h.size(), key, ZORVANE_TERMINATED, o, 16, &size);
         },
         true},
        {"zorvane_cipher_encrypt_hex", encrypt, ZORVANE_LAST_CHAR_NULL,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* t = text(f, a, n);
             char* o = out(f, a, 32, cap);
             a.Snap();
             return zorvane_cipher_encrypt_hex(cipher, t, n, o, cap, &size);
         }},
        {"zorvane_cipher_encrypt_hex, no cipher", kNull | kHuge | kSmall | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* t = text(f & ~kNull, a, n);
             char* o = out(f, a, 32, cap);
             a.Snap();
             return zorvane_cipher_encrypt_hex(f & kNull ? nullptr : cipher, t, n, o, cap, &size);
         }},
        {"zorvane_cipher_decrypt_hex", decrypt, ZORVANE_NOT_HEX,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* h = hex(f, a, n);
             char* o = out(f, a, 16, cap);
             a.Snap();
             return zorvane_cipher_decrypt_hex(cipher, h, n, o, cap, &size);
         }},
        {"zorvane_cipher_encrypt_blocks_hex", kNull | kHuge | kSmall | kOverlap | kBlocks, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t& size) {
             const std::string blocks = "Hello, World!\0\0\0"s;
             std::size_t n = f & kBlocks ? 13 : 16, cap;
             if (f & kHuge) n = f & kBlocks ? SIZE_MAX : SIZE_MAX - 7;
             const char* b = f & kNull ? nullptr : a.Put(blocks);
             char* o = out(f, a, f & kBlocks ? 32 : 32, cap);
             a.Snap();
             return zorvane_cipher_encrypt_blocks_hex(f & kNull ? nullptr : cipher, b, n, o, cap, &size);
         }},
        {"zorvane_cipher_decrypt_hex_blocks", decrypt | kBlocks, ZORVANE_NOT_HEX,
         [=](unsigned f, Arena& a, std::size_t& size) {
             std::size_t n, cap;
             const char* h = hex(f, a, n);
             char* o = out(f, a, f & kBlocks ? 8 : 16, cap);
             a.Snap();
             return zorvane_cipher_decrypt_hex_blocks(cipher, h, n, o, cap, &size);
         }},
        {"zorvane_md5_hex", kNull | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             std::size_t n;
             const char* t = text(f, a, n);
             a.Snap();
             return zorvane_md5_hex(t, n, f & kOverlap ? a.bytes.data() + 8 : a.Out());
         }},
        {"zorvane_md5_update", kNull | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             // The state is the caller's memory too: in the arena, readied
             // before the arena is compared.
             auto* state = reinterpret_cast<zorvane_md5_state*>(a.Out());
             const char* t = f & kNull ? nullptr : f & kOverlap ? reinterpret_cast<const char*>(state) + 4 : kText.data();
             a.Snap();
             return zorvane_md5_update(state, t, kText.size());
         }},
        {"zorvane_md5_final", kNull | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             auto* state = reinterpret_cast<zorvane_md5_state*>(a.Out());
             char* o = f & kNull ? nullptr : f & kOverlap ? a.Out() + 40 : a.Out() + 200;
             a.Snap();
             return zorvane_md5_final(state, o);
         }},
        {"zorvane_cipher_encrypt_hex_many", kNull | kHuge | kSmall | kOverlap | kContent, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             const std::string t = kText + (f & kContent ? zeroEnd : kText);
             const std::size_t offsets[] = {0, kText.size(), f & kHuge ? SIZE_MAX : t.size()};
             const char* texts = a.Put(t);
             std::size_t cap;
             char* o = out(f, a, 64, cap);
             a.Snap();
             return zorvane_cipher_encrypt_hex_many(cipher, texts, f & kNull ? nullptr : offsets, 2, o, cap,
                                                    a.OutOffsets(), a.Statuses());
         }},
        {"zorvane_cipher_decrypt_hex_many", decrypt, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             const std::string h = kHex + (f & kContent ? badHex : kHex);
             const std::size_t offsets[] = {0, 32, 64};
             const char* hexes = a.Put(h);
             std::size_t cap;
             char* o = out(f, a, 32, cap);
             a.Snap();
             return zorvane_cipher_decrypt_hex_many(cipher, hexes, offsets, 2, o, cap, a.OutOffsets(),
                                                    f & kNull ? nullptr : a.Statuses());
         }},
        {"zorvane_md5_hex_many", kNull | kSmall | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t&) {
             const std::size_t offsets[] = {3, 5, 13};
             const char* texts = f & kNull ? nullptr : a.Put(kText);
             std::size_t cap;
             char* o = out(f, a, 64, cap);
             a.Snap();
             return zorvane_md5_hex_many(texts, offsets, 2, o, cap);
         }},
        {"zorvane_encrypt_stream_update", kNull | kHuge | kSmall | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t& size) {
             zorvane_encrypt_stream state;
             zorvane_encrypt_stream_init(&state, cipher);
             std::size_t n, cap;
             const char* t = text(f, a, n);
             char* o = out(f, a, 16, cap);
             a.Snap();
             return zorvane_encrypt_stream_update(&state, t, n, o, cap, &size);
         }},
        {"zorvane_encrypt_stream_final", kNull | kSmall | kOverlap | kContent, ZORVANE_LAST_CHAR_NULL,
         [=](unsigned f, Arena& a, std::size_t& size) {
             zorvane_encrypt_stream state;
             zorvane_encrypt_stream_init(&state, cipher);
             const std::string& t = f & kContent ? zeroEnd : kText;
             char first[16];
             zorvane_encrypt_stream_update(&state, t.data(), t.size(), first, sizeof first, nullptr);
             std::size_t cap;
             char* o = f & kNull ? nullptr : f & kOverlap ? reinterpret_cast<char*>(&state) : out(f, a, 16, cap);
             cap = f & kSmall ? 15 : 16;
             a.Snap();
             return zorvane_encrypt_stream_final(&state, o, cap, &size);
         }},
        {"zorvane_decrypt_stream_update", decrypt, ZORVANE_NOT_HEX,
         [=](unsigned f, Arena& a, std::size_t& size) {
             zorvane_decrypt_stream state;
             zorvane_decrypt_stream_init(&state, cipher);
             std::size_t n, cap;
             const char* h = hex(f, a, n);
             char* o = out(f, a, 16, cap);
             a.Snap();
             return zorvane_decrypt_stream_update(&state, h, n, o, cap, &size);
         }},
        {"zorvane_decrypt_stream_final", kNull | kOverlap, ZORVANE_OK,
         [=](unsigned f, Arena& a, std::size_t& size) {
             zorvane_decrypt_stream state;
             zorvane_decrypt_stream_init(&state, cipher);
             unsigned long long zeros = 0;
             unsigned long long* z = f & kNull ? nullptr : f & kOverlap ? &state.zeros : &zeros;
             a.Snap();
             return zorvane_decrypt_stream_final(&state, nullptr, 0, &size, z);
         }},
    };
}

TEST(CoreRules, EveryEntryPointThroughEveryRuleInTheHeadersOrder) {
    Cipher cipher("K");
    ASSERT_NE(cipher.c, nullptr);
    for (const EntryPoint& entry : EntryPoints(cipher.c)) {
        for (unsigned f = 0; f < 64; ++f) {
            if ((f & ~entry.faults) != 0) continue;
            SCOPED_TRACE(std::string(entry.name) + ", faults " + std::to_string(f));
            Arena arena;
            // An MD5 state in the arena is readied first, as a caller would.
            zorvane_md5_init(reinterpret_cast<zorvane_md5_state*>(arena.Out()));
            std::size_t size = 12345;
            const zorvane_status expected = Expected(f, entry.content, entry.contentFirst);
            const zorvane_status status = entry.call(f, arena, size);
            EXPECT_EQ(status, expected);
            if (status != ZORVANE_OK && size != 12345) {
                EXPECT_EQ(size, 0u);
            }
            // A refused argument leaves everything; a refused text, or a
            // terminated key found to run into `out` once decryption has read
            // it, at most zero bytes where the call had begun to write.
            const bool text = (expected == entry.content && (f & kContent)) || entry.contentFirst;
            for (std::size_t i = 0; expected != ZORVANE_OK && i < arena.bytes.size(); ++i) {
                if (arena.bytes[i] != arena.before[i] && !(text && arena.bytes[i] == '\0')) {
                    ADD_FAILURE() << "a refused call wrote the caller's memory at " << i;
                    break;
                }
            }
        }
    }
}

// A state is ready from init to final: a second final or an update after it
// is refused, not answered with the digest of a wiped state.
TEST(CoreRules, AFinishedOrUnreadyStateIsRefused) {
    char out[32];
    zorvane_md5_state md5{};
    EXPECT_EQ(zorvane_md5_update(&md5, "a", 1), ZORVANE_INVALID_ARGUMENT) << "never initialised";
    ASSERT_EQ(zorvane_md5_init(&md5), ZORVANE_OK);
    ASSERT_EQ(zorvane_md5_update(&md5, "a", 1), ZORVANE_OK);
    ASSERT_EQ(zorvane_md5_final(&md5, out), ZORVANE_OK);
    EXPECT_EQ(std::string(out, 32), "0cc175b9c0f1b6a831c399e269772661");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(zorvane_md5_final(&md5, out), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_md5_update(&md5, "a", 1), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(out, 32), std::string(32, 'x'));
    ASSERT_EQ(zorvane_md5_init(&md5), ZORVANE_OK);
    ASSERT_EQ(zorvane_md5_final(&md5, out), ZORVANE_OK);
    EXPECT_EQ(std::string(out, 32), "d41d8cd98f00b204e9800998ecf8427e");

    Cipher cipher("K");
    zorvane_encrypt_stream e{};
    zorvane_decrypt_stream d{};
    std::size_t size = 0;
    unsigned long long zeros = 0;
    EXPECT_EQ(zorvane_encrypt_stream_update(&e, "a", 1, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_decrypt_stream_final(&d, nullptr, 0, &size, &zeros), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_encrypt_stream_init(&e, nullptr), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_decrypt_stream_init(nullptr, cipher.c), ZORVANE_INVALID_ARGUMENT);
    ASSERT_EQ(zorvane_encrypt_stream_init(&e, cipher.c), ZORVANE_OK);
    ASSERT_EQ(zorvane_encrypt_stream_final(&e, out, 32, &size), ZORVANE_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zorvane_encrypt_stream_final(&e, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(zorvane_encrypt_stream_update_size(&e, 100), 0u);
    // A failure ends the stream and wipes what it held.
    ASSERT_EQ(zorvane_encrypt_stream_init(&e, cipher.c), ZORVANE_OK);
    ASSERT_EQ(zorvane_encrypt_stream_update(&e, "secret", 6, out, 32, &size), ZORVANE_OK);
    EXPECT_EQ(zorvane_encrypt_stream_final(&e, out, 15, &size), ZORVANE_BUFFER_TOO_SMALL);
    const zorvane_encrypt_stream zero{};
    EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << "state not wiped";
    EXPECT_EQ(zorvane_encrypt_stream_final(&e, out, 32, &size), ZORVANE_INVALID_ARGUMENT);
}

// The calls that cannot return a status each have one answer for a null
// pointer with a nonzero size.
TEST(CoreRules, NullWithASizeInTheCallsWithoutAStatus) {
    EXPECT_EQ(zorvane_cipher_new(nullptr, 5), nullptr);
    zorvane_cipher* empty = zorvane_cipher_new(nullptr, ZORVANE_TERMINATED);  // the empty key
    EXPECT_NE(empty, nullptr);
    zorvane_cipher_free(empty);
    std::size_t position = 99;
    EXPECT_EQ(zorvane_hex_check(nullptr, 5, &position), ZORVANE_HEX_NO_TEXT);
    EXPECT_EQ(position, 0u);
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    const std::string expected = "no hex text: a null pointer with a size of 5";
    EXPECT_EQ(zorvane_hex_problem(nullptr, 5, line), expected.size());
    EXPECT_EQ(std::string(line), expected);
    // A null line gets nothing but its length.
    EXPECT_EQ(zorvane_hex_problem(nullptr, 5, nullptr), expected.size());
    EXPECT_EQ(zorvane_hex_problem("0123z5", 6, nullptr), std::string("byte 5 is 'z', not a hex digit").size());
    EXPECT_EQ(zorvane_hex_problem_from(nullptr, 0, 3, nullptr), 0u);
}

// A caller that passes one call's result as the next call's argument uses
// separate buffers: no overlap, whatever the addresses' order.
TEST(CoreRules, SeparateBuffersNextToEachOtherAreFine) {
    std::string buffer(16 + 32 + 16, '\0');
    char* text = buffer.data();
    char* out = buffer.data() + 16;
    std::memcpy(text, "Hello, World!", 13);
    std::size_t size = 0;
    ASSERT_EQ(zorvane_encrypt_hex(text, 13, "K", 1, out, 32, &size), ZORVANE_OK);
    EXPECT_EQ(std::string(out, size), kHex);
    // The plain text right after the hex it comes from, and a terminated key
    // that ends just before out.
    char* plain = buffer.data() + 48;
    buffer[0] = 'K';
    buffer[1] = '\0';
    ASSERT_EQ(zorvane_decrypt_hex(out, 32, buffer.data(), ZORVANE_TERMINATED, plain, 16, &size), ZORVANE_OK);
    EXPECT_EQ(std::string(plain, size), kText);
}

}  // namespace

// Nothing secret outlives a call in memory the library gave back: each call
// runs on a stack of the test's own (a ucontext), with every heap block it
// frees kept in quarantine instead of released. Afterwards the whole stack and
// every quarantined block are searched for each form in which the shipping
// code holds a secret:
// - the key, and the key block;
// - the round keys as the table-driven DES keeps them (two words a round),
//   made by the library's own key schedule builders and, as a check on those
//   forms, again from the FIPS 46-3 round keys and the documented layout;
// - the round-key masks of the bitsliced DES, made by the library's own code;
// - the plain text (and the binary cipher blocks): as bytes, as blocks loaded
//   big-endian, as the two halves the table-driven rounds work on, and as the
//   transposed state that the bitsliced rounds leave behind.
// Each form is shown findable by a copy planted on purpose. Only meaningful
// without sanitizers, which move stacks and heap.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "Des/bitslice.hpp"
#include "Des/reference.hpp"
#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "frame/frame.hpp"
#include "common/bytes.hpp"
#include "test_allocator.hpp"

namespace zorvane {
namespace {

struct Freed {
    const unsigned char* block;
    std::size_t size;
};

constexpr std::size_t kQuarantineCapacity = 1 << 16;
Freed g_quarantine[kQuarantineCapacity];
std::atomic<std::size_t> g_quarantined{0};
std::atomic<bool> g_keep{false};

}  // namespace

void* test::Allocate(std::size_t size, std::size_t alignment) noexcept { return RawAllocate(size, alignment); }

void test::Release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (g_keep) {
        const std::size_t i = g_quarantined++;
        if (i < kQuarantineCapacity) {
            g_quarantine[i] = {static_cast<const unsigned char*>(block), RawSize(block)};
            return;
        }
    }
    RawFree(block);
}

namespace {

using Des::table_des::Schedule;

// One form of a secret. `kind` groups the forms that one way of holding the
// secret gives (each kind is proven findable once), `name` tells them apart.
struct Secret {
    std::string kind;
    std::string name;
    std::string bytes;
};

std::string Reversed(std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
}

template <class T>
std::string BytesOf(const T& object) {
    return std::string(reinterpret_cast<const char*>(&object), sizeof object);
}

std::string Word32(std::uint32_t w) { return BytesOf(w); }  // as it lies in memory

// The key zero-padded to 8 bytes, then its first 8.
Des::DesBlock KeyBlock(const std::string& key) {
    Des::DesBlock block{};
    std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 8), block.begin());
    return block;
}

// The table-driven schedule rebuilt from the reference round keys: the six
// bits that S-box j + 1 takes (bit 1 of round key group j first) lie in word
// j % 2 of the round, in bits 7..2 of byte 3 - j / 2 (Des/table_des_tables.hpp).
Schedule ScheduleFromStandard(const Des::DesBlock& key) {
    Des::DesSubkeyTable table;
    Des::DesBuildSubkeys(key, table);
    Schedule s{};
    for (unsigned round = 0; round < 16; ++round) {
        for (unsigned m = 0; m < 48; ++m) {
            if ((table.key[round][m / 8] >> (7 - m % 8)) & 1) {
                const unsigned j = m / 6, p = m % 6;
                s.k[2 * round + j % 2] |= std::uint32_t{1} << (8 * (3 - j / 2) + 7 - p);
            }
        }
    }
    return s;
}

// Windows of `width` bytes of an object, skipping those of a single repeated
// byte, which zeroed or filled memory would match by chance.
void AddWindows(std::vector<Secret>& s, const std::string& kind, const std::string& bytes, std::size_t width) {
    for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
        const std::string w = bytes.substr(at, width);
        if (w.find_first_not_of(w[0]) == std::string::npos) continue;
        s.push_back({kind, kind + " bytes " + std::to_string(at) + "..", w});
    }
}

// The key and every form of its round keys that the library builds.
std::vector<Secret> KeySecrets(const std::string& key) {
    std::vector<Secret> s;
    const Des::DesBlock block = KeyBlock(key);
    s.push_back({"key block", "key block", std::string(block.begin(), block.end())});
    if (key.size() > 8) {
        s.push_back({"key", "key", key});
    }
    Schedule schedule;
    Des::table_des::BuildSchedulePortable(block.data(), schedule);
    for (unsigned round = 0; round < 16; ++round) {
        const std::string words(reinterpret_cast<const char*>(schedule.k + 2 * round), 8);
        s.push_back({"schedule round", "schedule round " + std::to_string(round + 1), words});
    }
#if ZORVANE_X86
    for (const bool decrypt : {false, true}) {
        Des::bitslice::KeyBits masks;
        Des::bitslice::MakeKeyBits(schedule, decrypt, masks);
        // 48 bytes: as many bits of the key as there are masks in them.
        AddWindows(s, decrypt ? "decryption key masks" : "encryption key masks", BytesOf(masks), 48);
    }
#endif
    Des::table_des::WipeSchedule(schedule);
    return s;
}

// The forms of a run of bytes that is secret (the plain text, or the binary
// cipher blocks that stand in for it while a call works).
std::vector<Secret> TextSecrets(const std::string& text, const std::string& what) {
    std::vector<Secret> s;
    // Six bytes are enough to tell a copy from chance and short enough to
    // find the rest of a short string whose first byte a move overwrote.
    for (std::size_t at = 0; at + 6 <= text.size(); ++at) {
        s.push_back({what, what + " bytes " + std::to_string(at) + "..", text.substr(at, 6)});
    }
    for (std::size_t at = 0; at + 8 <= text.size(); at += 8) {
        s.push_back({what + " loaded big-endian", what + " block at " + std::to_string(at) + ", big-endian",
                     Reversed(text.substr(at, 8))});
    }
    return s;
}

std::uint64_t Block(const std::string& bytes, std::size_t i) {
    return common::load64_be(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8 * i);
}

// The halves after IP, which the table-driven rounds hold for a block of
// plain text entering encryption and leave behind (as L16 R16) after
// decrypting to it, and likewise for a cipher block. Four bytes each: only
// for short texts, where so short a form cannot match by chance.
std::vector<Secret> HalvesSecrets(const std::string& blocks, const std::string& what) {
    std::vector<Secret> s;
    for (std::size_t i = 0; i < blocks.size() / 8; ++i) {
        const auto h = Des::table_des::InitialPermutation(Block(blocks, i));
        const std::string name = what + " block " + std::to_string(i) + " after IP, ";
        s.push_back({what + " after IP", name + "left", Word32(h.l)});
        s.push_back({what + " after IP", name + "right", Word32(h.r)});
    }
    return s;
}

// The state the bitsliced rounds leave behind when their output is these
// blocks, for passes of 128, 256 and 512 blocks from the start of the run:
// L16 R16 where the block's IP halves were named, transposed so that 64-bit
// lane `lane` of word j holds bit j (of the little-endian load) of blocks
// lane, lane + lanes, ... of each pass. And the half-transposed words that
// the way out of the state leaves in its second array: the 8 x 8 bit blocks
// of the words transposed (8 x 8 bit blocks of the blocks' words), and on
// AVX-512 the bytes of each group of eight words transposed as well. The
// blocks are padded as the last pass pads them, with what the direction
// makes of zero blocks.
std::vector<Secret> BitslicedSecrets(std::string out, const std::string& padding, const std::string& what) {
    std::vector<Secret> s;
    while (out.size() % (8 * Des::bitslice::kAvx512Blocks) != 0) out += padding;
    // The state's words hold R16 L16 of each block where its IP halves were
    // named; the half-transposed words hold the blocks as they go out, each
    // a little-endian 64-bit load.
    std::vector<std::uint64_t> lane(out.size() / 8), result(out.size() / 8);
    for (std::size_t i = 0; i < lane.size(); ++i) {
        const auto h = Des::table_des::InitialPermutation(Block(out, i));
        lane[i] = __builtin_bswap64(Des::table_des::FinalPermutation(h.r, h.l));
        result[i] = __builtin_bswap64(Block(out, i));
    }
    for (const std::size_t lanes : {std::size_t{2}, std::size_t{4}, std::size_t{8}}) {
        for (std::size_t first = 0; first + 64 * lanes <= lane.size(); first += 64 * lanes) {
            // m(r, i): bit i of block r of the lane in the state, o(r, i) as it
            // goes out; the state is m transposed.
            for (std::size_t l = 0; l < lanes; ++l) {
                const auto m = [&](unsigned r, unsigned i) -> std::uint64_t {
                    return (lane[first + r * lanes + l] >> i) & 1;
                };
                const auto o = [&](unsigned r, unsigned i) -> std::uint64_t {
                    return (result[first + r * lanes + l] >> i) & 1;
                };
                const std::string where = std::to_string(lanes) + " lanes, blocks from " + std::to_string(first) +
                                          ", lane " + std::to_string(l) + ", word ";
                for (unsigned j = 0; j < 64; ++j) {
                    std::uint64_t word = 0, half = 0;
                    for (unsigned i = 0; i < 64; ++i) {
                        word |= m(i, j) << i;
                        const unsigned g = j / 8, k = j % 8, p = i / 8, b = i % 8;
                        half |= (lanes == 8 ? o(8 * g + p, 8 * k + b) : o(8 * p + k, 8 * g + b)) << i;
                    }
                    s.push_back({what + " in bitsliced state", what + " bitsliced, " + where + std::to_string(j),
                                 BytesOf(word)});
                    s.push_back({what + " half transposed", what + " half transposed, " + where + std::to_string(j),
                                 BytesOf(half)});
                }
            }
        }
    }
    return s;
}

// Searches memory for many secrets in one pass, by their first four bytes.
// Every place is reported: a second copy must not hide behind a first.
class Searcher {
public:
    explicit Searcher(const std::vector<Secret>& secrets) : secrets_(secrets) {
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            if (secrets[i].bytes.size() < 4) throw std::logic_error("secret too short: " + secrets[i].name);
            by_head_[Head(secrets[i].bytes.data())].push_back(i);
        }
    }

    void Search(const unsigned char* p, std::size_t n, const std::string& where,
                std::vector<std::string>& found) const {
        const char* c = reinterpret_cast<const char*>(p);
        for (std::size_t at = 0; at + 4 <= n; ++at) {
            const auto hit = by_head_.find(Head(c + at));
            if (hit == by_head_.end()) continue;
            for (const std::size_t i : hit->second) {
                const std::string& b = secrets_[i].bytes;
                if (at + b.size() <= n && std::memcmp(c + at, b.data(), b.size()) == 0) {
                    found.push_back(secrets_[i].name + " " + where + " at offset " + std::to_string(at));
                }
            }
        }
    }

private:
    static std::uint32_t Head(const char* p) {
        std::uint32_t h;
        std::memcpy(&h, p, 4);
        return h;
    }
    const std::vector<Secret>& secrets_;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_head_;
};

// A stack of the test's own, on which each job runs to its end.
class Sandbox {
public:
    static constexpr std::size_t kStackSize = 256 * 1024;
    static constexpr unsigned char kFill = 0xA5;

    Sandbox() {
        void* p = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        stack_ = static_cast<unsigned char*>(p);
    }
    ~Sandbox() { munmap(stack_, kStackSize); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Runs the job with freed blocks quarantined; false if it threw.
    bool Run(const std::function<void()>& job) {
        std::memset(stack_, kFill, kStackSize);
        g_quarantined = 0;
        job_ = &job;
        ok_ = false;
        getcontext(&job_context_);
        job_context_.uc_stack.ss_sp = stack_;
        job_context_.uc_stack.ss_size = kStackSize;
        job_context_.uc_link = &main_context_;
        makecontext(&job_context_, &Sandbox::Trampoline, 0);
        g_keep = true;
        swapcontext(&main_context_, &job_context_);
        g_keep = false;
        return ok_;
    }

    // Bytes of the stack that the job wrote, counted from its top.
    std::size_t StackUsed() const {
        std::size_t i = 0;
        while (i < kStackSize && stack_[i] == kFill) ++i;
        return kStackSize - i;
    }

    // Where the secrets lie in the stack and the quarantined blocks.
    std::vector<std::string> Find(const std::vector<Secret>& secrets) const {
        std::vector<std::string> found;
        const Searcher searcher(secrets);
        searcher.Search(stack_, kStackSize, "on the call's stack", found);
        const std::size_t n = std::min<std::size_t>(g_quarantined, kQuarantineCapacity);
        for (std::size_t i = 0; i < n; ++i) {
            searcher.Search(g_quarantine[i].block, g_quarantine[i].size,
                            "in a freed heap block of " + std::to_string(g_quarantine[i].size) + " bytes", found);
        }
        return found;
    }

    bool QuarantineOverflowed() const { return g_quarantined > kQuarantineCapacity; }

    static void EmptyQuarantine() {
        const std::size_t n = std::min<std::size_t>(g_quarantined, kQuarantineCapacity);
        for (std::size_t i = 0; i < n; ++i) test::RawFree(const_cast<unsigned char*>(g_quarantine[i].block));
        g_quarantined = 0;
    }

private:
    static void Trampoline() {
        try {
            (*job_)();
            ok_ = true;
        } catch (...) {
            ok_ = false;
        }
    }

    unsigned char* stack_ = nullptr;
    ucontext_t main_context_{};
    ucontext_t job_context_{};
    static inline const std::function<void()>* job_ = nullptr;
    static inline bool ok_ = false;
};

// Storage outside the searched memory for what a job hands back: a result
// string is constructed here straight from the call, so no moved-from copy of
// the test's own lies on the job's stack.
class Kept {
public:
    template <class Make>
    void Emplace(Make&& make) {
        Reset();
        ::new (static_cast<void*>(storage_)) std::string(make());
        live_ = true;
    }
    const std::string& Get() const { return *std::launder(reinterpret_cast<const std::string*>(storage_)); }
    void Reset() {
        if (live_) std::destroy_at(std::launder(reinterpret_cast<std::string*>(storage_)));
        live_ = false;
    }
    ~Kept() { Reset(); }

private:
    alignas(std::string) unsigned char storage_[sizeof(std::string)];
    bool live_ = false;
};

struct Job {
    std::string name;
    std::function<void()> run;
    std::vector<Secret> secrets;
    std::function<bool()> worked;   // checked after the job, outside the sandbox
    std::function<void()> prepare;  // run before the job, outside the sandbox
};

class SecretHygiene : public ::testing::Test {
protected:
    void TearDown() override { Sandbox::EmptyQuarantine(); }

    // Runs the job in the sandbox and returns where its secrets were found.
    std::vector<std::string> Leftovers(const Job& job) {
        if (job.prepare) {
            job.prepare();
        }
        if (!sandbox_.Run(job.run)) {
            ADD_FAILURE() << job.name << ": the job threw";
        }
        EXPECT_FALSE(sandbox_.QuarantineOverflowed()) << job.name;
        EXPECT_GT(sandbox_.StackUsed(), 256u) << job.name << ": the job did not run on the sandbox stack";
        std::vector<std::string> found = sandbox_.Find(job.secrets);
        Sandbox::EmptyQuarantine();
        if (job.worked) {
            EXPECT_TRUE(job.worked()) << job.name << ": wrong result";
        }
        return found;
    }

    Sandbox sandbox_;
};

// Distinctive bytes, no zero byte among them, so the frame sees all of them.
const std::string kKey = "\x9E\x37\x79\xB9\x7F\x4A\x7C\x15\xF3\x9C\xC0\x60";
const std::string kShortText = "s\xE9" "cr\xE8t!";  // one block: held inside a std::string
const std::string kMediumText = "a plain text of five blocks, \xC3\x9F\xE2\x80\x94 secret!!";

// Long enough for the bitsliced passes: 448 blocks, one pass of 256 and one
// of 192 padded to 256 with AVX2, one of 512 padded with AVX-512. Bytes of a
// fixed sequence, never zero.
std::string LongText() {
    std::string s(8 * (256 + 128 + 64), '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(1 + x % 255);
    }
    return s;
}
const std::string kLongText = LongText();

std::string HexDecode(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Every secret of a call under kKey on `text`.
std::vector<Secret> KeyedSecrets(const std::string& text) {
    const std::string cipher = HexDecode(EncryStrHex(text, kKey));
    std::string plain = text;
    plain.resize(cipher.size(), '\0');  // the zero-padded blocks the cipher sees
    std::vector<Secret> s = KeySecrets(kKey);
    const auto add = [&s](std::vector<Secret> more) { s.insert(s.end(), more.begin(), more.end()); };
    add(TextSecrets(text, "plain text"));
    add(TextSecrets(cipher, "cipher"));
    // The rounds' own state is a secret where it is the plain text's: on the
    // way in to encryption and on the way out of decryption. (On the way out
    // of encryption it is the cipher's, which the caller gets anyway.)
    if (plain.size() <= 64) {
        add(HalvesSecrets(plain, "plain text"));
    } else {
        // The last bitsliced pass pads with zero blocks: what decryption
        // makes of them is part of the state it leaves.
        Schedule schedule;
        const Des::DesBlock block = KeyBlock(kKey);
        Des::table_des::BuildSchedulePortable(block.data(), schedule);
        std::string decryptedZero(8, '\0');
        auto* d = reinterpret_cast<std::uint8_t*>(decryptedZero.data());
        Des::table_des::RoundsCt(schedule, true, 1, d, d);
        Des::table_des::WipeSchedule(schedule);
        add(BitslicedSecrets(plain, decryptedZero, "plain text"));
    }
    return s;
}

// Where the jobs put what they hand back, all outside the searched memory.
struct Results {
    Kept first, second;
    std::string copied = std::string(32 * 1024, '\0');  // a frame result, copied out
    frame::ResultSlot* slot = nullptr;  // the frame's slot, made before each frame job
    void Reset() {
        first.Reset();
        second.Reset();
        delete slot;
        slot = nullptr;
    }
    ~Results() { delete slot; }
};

// One call per job: a later call in the same job could overwrite, and so hide,
// what an earlier one left on the stack.
std::vector<Job> Jobs(const std::string& text, Results& out) {
    const std::string hex = EncryStrHex(text, kKey);
    const std::vector<Secret> keyed = KeyedSecrets(text);
    Results* r = &out;
    const auto newSlot = [r] { r->slot = new frame::ResultSlot; };
    const auto copyOut = [r](const char* result) {
        const std::string_view s = result ? result : "(null)";
        std::memcpy(r->copied.data(), s.data(), s.size());
        r->copied[s.size()] = '\0';
    };
    const auto copied = [r] { return std::string(r->copied.c_str()); };

    std::vector<Job> jobs;
    jobs.push_back({"EncryStrHex", [r, text] { r->first.Emplace([&] { return EncryStrHex(text, kKey); }); },
                    keyed, [r, hex] { return r->first.Get() == hex; }, nullptr});
    jobs.push_back({"DecryStrHex", [r, hex] { r->first.Emplace([&] { return DecryStrHex(hex, kKey); }); }, keyed,
                    [r, text] { return r->first.Get() == text; }, nullptr});
    jobs.push_back({"TextCipher made, used and destroyed",
                    [r, text] {
                        const TextCipher cipher(kKey);
                        r->first.Emplace([&] { return cipher.EncryptHex(text); });
                        r->second.Emplace([&] { return cipher.DecryptHex(r->first.Get()); });
                    },
                    keyed, [r, hex, text] { return r->first.Get() == hex && r->second.Get() == text; }, nullptr});
    jobs.push_back({"frame::EncryptText",
                    [r, text, copyOut] {
                        zorvane_status status;
                        copyOut(frame::EncryptText(*r->slot, text.c_str(), kKey.c_str(), status));
                    },
                    keyed, [copied, hex] { return copied() == hex; }, newSlot});
    jobs.push_back({"frame::DecryptText",
                    [r, hex, copyOut] {
                        zorvane_status status;
                        copyOut(frame::DecryptText(*r->slot, hex.c_str(), kKey.c_str(), status));
                    },
                    keyed, [copied, text] { return copied() == text; }, newSlot});
    // The slot holds a plain text when the job starts; the next result
    // replaces it and the slot itself is freed, so its storage is searched.
    jobs.push_back({"ResultSlot replacing a plain text, then destroyed",
                    [r] {
                        zorvane_status status;
                        frame::Md5Text(*r->slot, "the next call", status);
                        delete r->slot;
                        r->slot = nullptr;
                    },
                    keyed, nullptr,
                    [r, newSlot, hex] {
                        newSlot();
                        zorvane_status status;
                        frame::DecryptText(*r->slot, hex.c_str(), kKey.c_str(), status);
                    }});
    jobs.push_back({"MD5PrintString", [r, text] { r->first.Emplace([&] { return MD5PrintString(text); }); },
                    TextSecrets(text, "plain text"), nullptr, nullptr});
    return jobs;
}

// The forms of the round keys are the ones the library builds: its builders
// agree with each other and with the standard laid out as documented.
TEST_F(SecretHygiene, ScheduleFormsAgreeWithTheLibraryAndTheStandard) {
    const Des::DesBlock block = KeyBlock(kKey);
    Schedule portable, dispatched;
    Des::table_des::BuildSchedulePortable(block.data(), portable);
    Des::table_des::BuildSchedule(block.data(), dispatched);
    const Schedule standard = ScheduleFromStandard(block);
    EXPECT_EQ(BytesOf(portable), BytesOf(standard));
    EXPECT_EQ(BytesOf(dispatched), BytesOf(standard));
}

TEST_F(SecretHygiene, NothingSecretIsLeftBehindByAnyService) {
    for (const std::string* text : {&kShortText, &kMediumText, &kLongText}) {
        Results results;
        for (const Job& job : Jobs(*text, results)) {
            results.Reset();  // what the job before handed back is freed here, outside the search
            const std::vector<std::string> found = Leftovers(job);
            std::string list;
            for (std::size_t i = 0; i < found.size() && i < 40; ++i) list += "\n  " + found[i];
            if (found.size() > 40) list += "\n  ... " + std::to_string(found.size() - 40) + " more";
            EXPECT_TRUE(found.empty()) << job.name << " on a text of " << text->size() << " bytes left:" << list;
        }
    }
}

// The search must see a leak when there is one: for every kind of form, its
// first and last form planted on the stack and in a freed heap block is found.
TEST_F(SecretHygiene, TheSearchFindsPlantedCopiesOfEveryForm) {
    std::vector<Secret> all = KeyedSecrets(kShortText);
    for (const Secret& s : KeyedSecrets(kLongText)) all.push_back(s);
    std::map<std::string, std::vector<const Secret*>> kinds;
    for (const Secret& s : all) kinds[s.kind].push_back(&s);
#if ZORVANE_X86
    EXPECT_TRUE(kinds.count("encryption key masks") && kinds.count("plain text in bitsliced state") &&
                kinds.count("plain text half transposed"));
#endif
    EXPECT_TRUE(kinds.count("schedule round") && kinds.count("plain text after IP"));
    for (const auto& [kind, forms] : kinds) {
        for (const Secret* planted : {forms.front(), forms.back()}) {
            const Job leaky{"planted " + planted->name,
                            [planted] {
                                unsigned char onStack[64];
                                std::memcpy(onStack, planted->bytes.data(), planted->bytes.size());
                                __asm__ __volatile__("" : : "r"(onStack) : "memory");  // keep the copy
                                auto* onHeap = new std::string(planted->bytes + std::string(32, '.'));
                                delete onHeap;
                            },
                            {*planted}, nullptr, nullptr};
            const std::vector<std::string> found = Leftovers(leaky);
            const auto has = [&](const std::string& where) {
                return std::any_of(found.begin(), found.end(),
                                   [&](const std::string& f) { return f.starts_with(planted->name + " " + where); });
            };
            EXPECT_TRUE(has("on the call's stack")) << planted->name;
            EXPECT_TRUE(has("in a freed heap block")) << planted->name;
        }
    }
}

}  // namespace
}  // namespace zorvane

// Nothing secret outlives a call in memory the library gave back: each call
// runs on a stack of the test's own (a ucontext), with every heap block it
// frees kept in quarantine instead of released. Afterwards the whole stack and
// every quarantined block are searched for the key, the key block, each of
// the sixteen round keys (as DesBuildSubkeys gives them, also byte-reversed
// and as eight 6-bit groups, the usual forms of faster code), the plain text
// and the binary cipher blocks. The search knows nothing of the library's
// layout. Only meaningful without sanitizers, which move stacks and heap.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "Des/reference.hpp"
#include "Zorvane/frame.hpp"
#include "test_allocator.hpp"

namespace zorvane {
namespace {

using namespace Des;  // the reference routines of FIPS 46-3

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

struct Secret {
    std::string name;
    std::string bytes;
};

std::string Reversed(std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
}

std::string Bytes(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The key zero-padded to 8 bytes, then its first 8.
DesBlock KeyBlock(const std::string& key) {
    DesBlock block{};
    std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 8), block.begin());
    return block;
}

// The key, its key block and its sixteen round keys in the forms that code
// commonly keeps them in.
std::vector<Secret> KeySecrets(const std::string& key) {
    std::vector<Secret> s;
    const DesBlock block = KeyBlock(key);
    s.push_back({"key block", Bytes(block.data(), 8)});
    s.push_back({"key block, byte-reversed", Reversed(Bytes(block.data(), 8))});
    if (key.size() > 8) {
        s.push_back({"key", key});
    }
    DesSubkeyTable table;
    DesBuildSubkeys(block, table);
    for (std::size_t i = 0; i < 16; ++i) {
        const std::string k = Bytes(table.key[i].data(), 6);
        const std::string name = "round key " + std::to_string(i + 1);
        s.push_back({name, k});
        s.push_back({name + ", byte-reversed", Reversed(k)});
        std::string groups;
        std::uint64_t bits = 0;
        for (unsigned char c : k) bits = bits << 8 | c;
        for (int g = 7; g >= 0; --g) groups.push_back(static_cast<char>((bits >> (6 * g)) & 0x3F));
        s.push_back({name + " as 6-bit groups", groups});
    }
    return s;
}

// Six bytes are enough to tell a copy from chance and short enough to find
// the rest of a short string whose first byte a move has overwritten.
std::vector<Secret> TextSecrets(const std::string& text, const char* what) {
    std::vector<Secret> s;
    for (std::size_t at = 0; at + 6 <= text.size(); ++at) {
        s.push_back({std::string(what) + " bytes " + std::to_string(at) + "..", text.substr(at, 6)});
    }
    for (std::size_t at = 0; at + 8 <= text.size(); at += 8) {
        s.push_back({std::string(what) + " block at " + std::to_string(at) + ", byte-reversed",
                     Reversed(text.substr(at, 8))});
    }
    return s;
}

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
        const auto search = [&](const unsigned char* p, std::size_t n, const std::string& where) {
            const std::string_view region(reinterpret_cast<const char*>(p), n);
            for (const Secret& s : secrets) {
                if (const auto at = region.find(s.bytes); at != std::string_view::npos) {
                    found.push_back(s.name + " " + where + " at offset " + std::to_string(at));
                }
            }
        };
        search(stack_, kStackSize, "on the call's stack");
        const std::size_t n = std::min<std::size_t>(g_quarantined, kQuarantineCapacity);
        for (std::size_t i = 0; i < n; ++i) {
            search(g_quarantine[i].block, g_quarantine[i].size,
                   "in a freed heap block of " + std::to_string(g_quarantine[i].size) + " bytes");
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
const std::string kLongText = "a plain text of five blocks, \xC3\x9F\xE2\x80\x94 secret!!";

std::string HexDecode(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Where the jobs put what they hand back, all outside the searched memory.
struct Results {
    Kept first, second;
    char copied[1024] = {};  // a frame result, copied out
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
    std::vector<Secret> keyed = KeySecrets(kKey);
    for (auto& s : TextSecrets(text, "plain text")) keyed.push_back(s);
    for (auto& s : TextSecrets(HexDecode(hex), "cipher")) keyed.push_back(s);
    Results* r = &out;
    const auto newSlot = [r] { r->slot = new frame::ResultSlot; };
    const auto copyOut = [r](const char* result) { std::strcpy(r->copied, result ? result : "(null)"); };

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
    jobs.push_back({"frame::Run of EncryptText",
                    [r, text, copyOut] {
                        const char* message = nullptr;
                        copyOut(frame::Run(*r->slot, &message,
                                           [&] { return frame::EncryptText(text.c_str(), kKey.c_str()); }));
                    },
                    keyed, [r, hex] { return r->copied == hex; }, newSlot});
    jobs.push_back({"frame::Run of DecryptText",
                    [r, hex, copyOut] {
                        const char* message = nullptr;
                        copyOut(frame::Run(*r->slot, &message,
                                           [&] { return frame::DecryptText(hex.c_str(), kKey.c_str()); }));
                    },
                    keyed, [r, text] { return r->copied == text; }, newSlot});
    // The slot holds a plain text when the job starts; the next result
    // replaces it and the slot itself is freed, so its storage is searched.
    jobs.push_back({"ResultSlot replacing a plain text, then destroyed",
                    [r] {
                        const char* message = nullptr;
                        frame::Run(*r->slot, &message, [] { return frame::Md5Text("the next call"); });
                        delete r->slot;
                        r->slot = nullptr;
                    },
                    keyed, nullptr,
                    [r, newSlot, hex] {
                        newSlot();
                        const char* message = nullptr;
                        frame::Run(*r->slot, &message, [&] { return frame::DecryptText(hex.c_str(), kKey.c_str()); });
                    }});
    jobs.push_back({"MD5PrintString", [r, text] { r->first.Emplace([&] { return MD5PrintString(text); }); },
                    TextSecrets(text, "plain text"), nullptr, nullptr});
    return jobs;
}

TEST_F(SecretHygiene, NothingSecretIsLeftBehindByAnyService) {
    for (const std::string* text : {&kShortText, &kLongText}) {
        Results results;
        for (const Job& job : Jobs(*text, results)) {
            results.Reset();  // what the job before handed back is freed here, outside the search
            const std::vector<std::string> found = Leftovers(job);
            std::string list;
            for (const auto& f : found) list += "\n  " + f;
            EXPECT_TRUE(found.empty()) << job.name << " on a text of " << text->size() << " bytes left:" << list;
        }
    }
}

// The search must see a leak when there is one, on the stack and in the heap.
TEST_F(SecretHygiene, TheSearchFindsPlantedCopies) {
    const std::vector<Secret> secrets = KeySecrets(kKey);
    const auto roundKey16 = std::find_if(secrets.begin(), secrets.end(),
                                         [](const Secret& s) { return s.name == "round key 16"; });
    ASSERT_NE(roundKey16, secrets.end());
    const Job leaky{"planted copies",
                    [&] {
                        unsigned char onStack[8];
                        const DesBlock block = KeyBlock(kKey);
                        std::memcpy(onStack, block.data(), 8);
                        __asm__ __volatile__("" : : "r"(onStack) : "memory");  // keep the copy
                        auto* onHeap = new std::string(roundKey16->bytes);
                        delete onHeap;
                    },
                    secrets, nullptr, nullptr};
    const std::vector<std::string> found = Leftovers(leaky);
    const auto has = [&](const std::string& what) {
        return std::any_of(found.begin(), found.end(), [&](const std::string& f) { return f.starts_with(what); });
    };
    EXPECT_TRUE(has("key block on the call's stack"));
    EXPECT_TRUE(has("round key 16 in a freed heap block"));
}

}  // namespace
}  // namespace zorvane

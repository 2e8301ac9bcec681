// Exhausted memory at every allocation a call makes: for each service and
// several input sizes, the call is run once to count its allocations, then
// once with the k-th of them refused for every k. Each refused call must fail
// as out of memory, hold on to nothing (live allocations are counted), hand
// back no result, and leave the library answering the next call correctly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "Zorvane/frame.hpp"
#include "test_allocator.hpp"

namespace zorvane {
namespace {

// Only the test's own thread allocates while armed; atomics keep the counts
// honest should a runtime thread allocate meanwhile.
std::atomic<long> g_live{0};
std::atomic<bool> g_armed{false};
std::atomic<long> g_seen{0};
std::atomic<long> g_refuse{0};  // 1-based index of the allocation to refuse; 0 refuses none

}  // namespace

void* test::Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (g_armed.load(std::memory_order_relaxed) && ++g_seen == g_refuse.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    void* p = RawAllocate(size, alignment);
    if (p != nullptr) {
        ++g_live;
    }
    return p;
}

void test::Release(void* block) noexcept {
    if (block != nullptr) {
        --g_live;
        RawFree(block);
    }
}

namespace {

// Arms the allocator for one call; the destructor disarms it however the call ends.
class Armed {
public:
    explicit Armed(long refuse) {
        g_seen = 0;
        g_refuse = refuse;
        g_armed = true;
    }
    ~Armed() { g_armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

struct Outcome {
    enum Kind { kResult, kError, kOutOfMemory, kOther } kind = kOther;
    std::string value;  // the result or the error message
    long allocations = 0;
    bool operator==(const Outcome& o) const { return kind == o.kind && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    static const char* const kinds[] = {"result", "error", "out of memory", "other exception"};
    return os << kinds[o.kind] << " [" << o.value << "]";
}

using Call = std::function<std::string()>;

// One call through the C++ API with allocation `refuse` refused.
Outcome ApiAttempt(const Call& call, long refuse) {
    Outcome o;
    try {
        std::string result;
        {
            Armed armed(refuse);
            result = call();
        }
        o.kind = Outcome::kResult;
        o.value = std::move(result);
    } catch (const std::bad_alloc&) {
        o.kind = Outcome::kOutOfMemory;
    } catch (const Exception& e) {
        o.kind = Outcome::kError;
        o.value = e.what();
    } catch (...) {
        o.kind = Outcome::kOther;
    }
    o.allocations = g_seen;
    return o;
}

std::string Repeat(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(1 + (i * 131) % 255);  // every byte value but zero
    }
    return s;
}

struct Inputs {
    std::vector<std::string> texts;
    std::vector<std::string> keys = {"", "k3y", "8bytekey", "a key longer than eight bytes"};
    std::vector<std::string> hexes;     // EncryStrHex of each text
    std::vector<std::string> oddHexes;  // the same with an odd last character
    std::vector<std::string> badHexes;  // a paired character that is no hex digit
    Inputs() {
        for (std::size_t n : {0, 1, 15, 16, 17, 100, 4096}) {
            texts.push_back(Repeat(n));
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            hexes.push_back(EncryStrHex(texts[i], keys[i % keys.size()]));
            oddHexes.push_back(hexes.back() + "Z");
        }
        badHexes = {std::string(30, 'a') + "G1", std::string(198, 'F') + "0x"};
    }
    const std::string& KeyFor(std::size_t i) const { return keys[i % keys.size()]; }
};

struct Case {
    std::string label;
    Call call;
};

std::vector<Case> ApiCases(const Inputs& in) {
    std::vector<Case> cases;
    for (std::size_t i = 0; i < in.texts.size(); ++i) {
        const std::string& text = in.texts[i];
        const std::string& key = in.KeyFor(i);
        const std::string& hex = in.hexes[i];
        const std::string& oddHex = in.oddHexes[i];
        const std::string n = std::to_string(text.size());
        cases.push_back({"MD5PrintString, " + n + " bytes", [&] { return MD5PrintString(text); }});
        cases.push_back({"EncryStrHex, " + n + " bytes", [&] { return EncryStrHex(text, key); }});
        cases.push_back({"DecryStrHex, " + n + " bytes", [&] { return DecryStrHex(hex, key); }});
        cases.push_back({"DecryStrHex odd length, " + n + " bytes",
                         [&] { return DecryStrHex(oddHex, key); }});
        cases.push_back({"TextCipher, " + n + " bytes", [&] {
                             const TextCipher cipher(key);
                             return cipher.DecryptHex(cipher.EncryptHex(text));
                         }});
    }
    for (const std::string& bad : in.badHexes) {
        cases.push_back({"DecryStrHex not hex, " + std::to_string(bad.size()) + " characters",
                         [&] { return DecryStrHex(bad, "key"); }});
    }
    return cases;
}

TEST(AllocationFailure, CppApiThrowsBadAllocAndRecovers) {
    const Inputs in;
    long points = 0;
    for (const Case& c : ApiCases(in)) {
        SCOPED_TRACE(c.label);
        const Outcome reference = ApiAttempt(c.call, 0);
        ASSERT_NE(reference.kind, Outcome::kOutOfMemory);
        ASSERT_NE(reference.kind, Outcome::kOther);
        // One more than the count: refusing an allocation the call does not
        // make must change nothing.
        for (long k = 1; k <= reference.allocations + 1; ++k) {
            const long live = g_live;
            const Outcome failed = ApiAttempt(c.call, k);
            if (k <= reference.allocations) {
                ASSERT_EQ(failed.kind, Outcome::kOutOfMemory) << "refused allocation " << k << ": " << failed;
                ASSERT_EQ(g_live, live) << "allocations left behind after refusing allocation " << k;
            } else {
                ASSERT_EQ(failed, reference);
            }
            ASSERT_EQ(ApiAttempt(c.call, 0), reference) << "the call after refusing allocation " << k;
        }
        points += reference.allocations;
    }
    std::printf("C++ API: %ld allocation failure points covered\n", points);
    EXPECT_GT(points, 0);
}

// The same through frame::Run, as the C and Windows frames call it.
TEST(AllocationFailure, FrameGivesNullAndOutOfMemoryAndRecovers) {
    const Inputs in;
    std::vector<Case> cases;
    for (std::size_t i = 0; i < in.texts.size(); ++i) {
        const char* text = in.texts[i].c_str();
        const char* key = in.KeyFor(i).c_str();
        const char* hex = in.hexes[i].c_str();
        const std::string n = std::to_string(in.texts[i].size());
        cases.push_back({"Md5Text, " + n + " bytes", [=] { return frame::Md5Text(text); }});
        cases.push_back({"EncryptText, " + n + " bytes", [=] { return frame::EncryptText(text, key); }});
        cases.push_back({"DecryptText, " + n + " bytes", [=] { return frame::DecryptText(hex, key); }});
    }
    for (const std::string& bad : in.badHexes) {
        const char* hex = bad.c_str();
        cases.push_back({"DecryptText not hex", [=] { return frame::DecryptText(hex, nullptr); }});
    }

    frame::ResultSlot slot;
    const auto attempt = [&](const Call& service, long refuse, long* allocations) {
        Outcome o;
        const char* message = nullptr;
        const char* r;
        {
            Armed armed(refuse);
            r = frame::Run(slot, &message, service);
        }
        *allocations = g_seen;
        if (r != nullptr) {
            o.kind = Outcome::kResult;
            o.value = r;
        } else if (message != nullptr && std::strcmp(message, "Out of memory") == 0) {
            o.kind = Outcome::kOutOfMemory;
        } else if (message != nullptr) {
            o.kind = Outcome::kError;
            o.value = message;
        }
        return o;
    };
    const Call previous = [] { return frame::Md5Text("a result the failed call must release"); };

    long points = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        long count = 0;
        const Outcome reference = attempt(c.call, 0, &count);
        ASSERT_NE(reference.kind, Outcome::kOutOfMemory);
        ASSERT_NE(reference.kind, Outcome::kOther);
        for (long k = 1; k <= count + 1; ++k) {
            slot.Release();
            const long empty = g_live;
            long ignored = 0;
            attempt(previous, 0, &ignored);  // the slot now holds a result
            const Outcome failed = attempt(c.call, k, &ignored);
            if (k <= count) {
                ASSERT_EQ(failed.kind, Outcome::kOutOfMemory) << "refused allocation " << k << ": " << failed;
                // Neither the previous result nor a piece of this one is held.
                ASSERT_EQ(g_live, empty) << "refused allocation " << k;
            } else {
                ASSERT_EQ(failed, reference);
            }
            ASSERT_EQ(attempt(c.call, 0, &ignored), reference) << "the call after refusing allocation " << k;
        }
        points += count;
    }
    std::printf("frame::Run: %ld allocation failure points covered\n", points);
    EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace zorvane

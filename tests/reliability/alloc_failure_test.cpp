// Exhausted memory at every allocation a call makes, through the C++ API,
// the frame and the C interface of libzorvane.so: for each service and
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

#include "frame/frame.hpp"
#include "c_api/c_library.hpp"
#include "test_allocator.hpp"

namespace zorvane {
namespace {

// Only the test's own thread allocates while armed; atomics keep the counts
// honest should a runtime thread allocate meanwhile.
std::atomic<long> g_live{0};
std::atomic<std::size_t> g_liveBytes{0};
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
        g_liveBytes += size;
    }
    return p;
}

void test::Release(void* block) noexcept {
    if (block != nullptr) {
        --g_live;
        g_liveBytes -= RawSize(block);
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

// One call of a case with the given allocation refused (0 refuses none).
using Attempt = std::function<Outcome(long refuse)>;

struct Checked {
    std::string label;
    Attempt attempt;
};

// Every refusal of every case, and one more than the count: refusing an
// allocation the call does not make must change nothing. `prepare` runs
// unarmed before each call that is counted or refused and gives the live
// allocations that must be all that is left after a refused one. Returns the
// points covered.
long CheckEveryRefusal(const std::vector<Checked>& cases, const std::function<long()>& prepare) {
    long points = 0;
    for (const Checked& c : cases) {
        SCOPED_TRACE(c.label);
        prepare();
        const Outcome reference = c.attempt(0);
        EXPECT_NE(reference.kind, Outcome::kOutOfMemory);
        EXPECT_NE(reference.kind, Outcome::kOther);
        if (reference.kind == Outcome::kOutOfMemory || reference.kind == Outcome::kOther) {
            return points;
        }
        for (long k = 1; k <= reference.allocations + 1; ++k) {
            const long live = prepare();
            const Outcome failed = c.attempt(k);
            if (k <= reference.allocations) {
                EXPECT_EQ(failed.kind, Outcome::kOutOfMemory) << "refused allocation " << k << ": " << failed;
                EXPECT_EQ(g_live, live) << "allocations left behind after refusing allocation " << k;
            } else {
                EXPECT_EQ(failed, reference);
            }
            EXPECT_EQ(c.attempt(0), reference) << "the call after refusing allocation " << k;
            if (::testing::Test::HasFailure()) {
                return points;
            }
        }
        points += reference.allocations;
    }
    return points;
}

TEST(AllocationFailure, CppApiThrowsBadAllocAndRecovers) {
    const Inputs in;
    std::vector<Checked> cases;
    for (const Case& c : ApiCases(in)) {
        cases.push_back({c.label, [call = c.call](long refuse) { return ApiAttempt(call, refuse); }});
    }
    const long points = CheckEveryRefusal(cases, [] { return g_live.load(); });
    std::printf("C++ API: %ld allocation failure points covered\n", points);
    EXPECT_GT(points, 0);
}

// A call through a boundary that reports failure as a null result and a
// message: the frame, as the platform frames run it, or the C interface.
using RawCall = std::function<const char*(const char** message)>;

Outcome RawAttempt(const RawCall& call, long refuse) {
    Outcome o;
    const char* message = nullptr;
    const char* r;
    {
        Armed armed(refuse);
        r = call(&message);
    }
    o.allocations = g_seen;
    if (r != nullptr && message == nullptr) {
        o.kind = Outcome::kResult;
        o.value = r;
    } else if (r == nullptr && message != nullptr && std::strcmp(message, "Out of memory") == 0) {
        o.kind = Outcome::kOutOfMemory;
    } else if (r == nullptr && message != nullptr) {
        o.kind = Outcome::kError;
        o.value = message;
    }  // else a result with a message, or neither: kOther
    return o;
}

// The three services as a boundary with C conventions offers them.
struct Boundary {
    std::function<const char*(const char* text, const char** message)> md5;
    std::function<const char*(const char* text, const char* key, const char** message)> encrypt;
    std::function<const char*(const char* hex, const char* key, const char** message)> decrypt;
};

// Every service of the boundary for each input, every refusal of each call.
// Before each call the boundary first holds no result (a failure releases
// it, an empty one lives in constant storage), then a short result of its
// own, 1 byte in a 9-byte block: a call whose result fits there reuses it
// and allocates nothing, any other must allocate. After a refused call
// neither that result nor a piece of the failed call may be held.
long CheckBoundary(const Boundary& b) {
    const Inputs in;
    std::vector<Checked> cases;
    const auto add = [&cases](std::string label, RawCall call) {
        cases.push_back({std::move(label), [call = std::move(call)](long refuse) { return RawAttempt(call, refuse); }});
    };
    for (std::size_t i = 0; i < in.texts.size(); ++i) {
        const char* text = in.texts[i].c_str();
        const char* key = in.KeyFor(i).c_str();
        const char* hex = in.hexes[i].c_str();
        const char* oddHex = in.oddHexes[i].c_str();
        const std::string n = std::to_string(in.texts[i].size());
        add("MD5PrintString, " + n + " bytes", [&b, text](const char** m) { return b.md5(text, m); });
        add("EncryStrHex, " + n + " bytes", [&b, text, key](const char** m) { return b.encrypt(text, key, m); });
        add("DecryStrHex, " + n + " bytes", [&b, hex, key](const char** m) { return b.decrypt(hex, key, m); });
        add("DecryStrHex odd length, " + n + " bytes",
            [&b, oddHex, key](const char** m) { return b.decrypt(oddHex, key, m); });
    }
    for (const std::string& bad : in.badHexes) {
        add("DecryStrHex not hex", [&b, hex = bad.c_str()](const char** m) { return b.decrypt(hex, nullptr, m); });
    }
    const char* shortHex = in.hexes[1].c_str();  // of a 1-byte text
    const char* shortKey = in.KeyFor(1).c_str();
    return CheckEveryRefusal(cases, [&b, shortHex, shortKey] {
        EXPECT_EQ(RawAttempt([&b](const char** m) { return b.decrypt("zz", nullptr, m); }, 0),
                  (Outcome{Outcome::kError, "Error: not a Hex String", 0}));
        EXPECT_EQ(RawAttempt([&b](const char** m) { return b.encrypt(nullptr, nullptr, m); }, 0),
                  (Outcome{Outcome::kResult, "", 0}));
        const long live = g_live;
        const Outcome held = RawAttempt([&](const char** m) { return b.decrypt(shortHex, shortKey, m); }, 0);
        EXPECT_EQ(held.kind, Outcome::kResult);
        EXPECT_EQ(held.value.size(), 1u);
        EXPECT_EQ(g_live, live + 1) << "the short result is a block of its own";
        return live;
    });
}

TEST(AllocationFailure, FrameGivesNullAndOutOfMemoryAndRecovers) {
    frame::ResultSlot slot;
    // The frame's status as the message a C boundary reports for it.
    const auto reported = [](const char* result, zorvane_status status, const char** message) {
        *message = frame::FailureMessage(status);
        return result;
    };
    const Boundary frameCalls{
        [&](const char* text, const char** m) {
            zorvane_status s;
            const char* r = frame::Md5Text(slot, text, s);
            return reported(r, s, m);
        },
        [&](const char* text, const char* key, const char** m) {
            zorvane_status s;
            const char* r = frame::EncryptText(slot, text, key, s);
            return reported(r, s, m);
        },
        [&](const char* hex, const char* key, const char** m) {
            zorvane_status s;
            const char* r = frame::DecryptText(slot, hex, key, s);
            return reported(r, s, m);
        },
    };
    const long points = CheckBoundary(frameCalls);
    std::printf("frame: %ld allocation failure points covered\n", points);
    EXPECT_GT(points, 0);
}

// A frame reuses its result block for the next result that fits, but a
// thread's one big result does not stay behind for its later small ones.
TEST(AllocationFailure, FrameKeepsNoBigBlockForSmallResults) {
    frame::ResultSlot slot;
    zorvane_status status;
    const std::string big(1u << 20, 'b');
    const std::size_t before = g_liveBytes;
    // Figures are taken before any is checked: a failed check allocates.
    const bool bigDone = frame::EncryptText(slot, big.c_str(), "key", status) != nullptr;
    const std::size_t bigBytes = g_liveBytes - before;
    const bool digestDone = frame::Md5Text(slot, "small", status) != nullptr;
    const std::size_t digestBytes = g_liveBytes - before;
    const long digestBlocks = g_live;
    const bool smallDone = frame::EncryptText(slot, "small", "key", status) != nullptr;
    const std::size_t smallBytes = g_liveBytes - before;
    const long smallBlocks = g_live;
    ASSERT_TRUE(bigDone && digestDone && smallDone);
    EXPECT_EQ(bigBytes, (2u << 20) + 1);
    EXPECT_EQ(digestBytes, 33u) << "the digest in a block of its own size";
    EXPECT_EQ(smallBlocks, digestBlocks) << "a 16-digit result fits in the digest's block";
    EXPECT_EQ(smallBytes, 33u);
}

// The three functions of libzorvane.so, loaded with dlopen: the library's
// operator new is this executable's, so its allocations are counted and
// refused like the others. Its texts hold no zero byte, as a C string cannot.
TEST(AllocationFailure, CInterfaceGivesNullAndOutOfMemoryAndRecovers) {
    const test::CLibrary& lib = test::LoadedCLibrary();
    ASSERT_TRUE(lib.Complete()) << ZORVANE_SHARED_LIBRARY;
    const auto reported = [&lib](const char* result, const char** message) {
        *message = lib.lastError();
        return result;
    };
    const Boundary cInterface{
        [&](const char* text, const char** m) { return reported(lib.md5(text), m); },
        [&](const char* text, const char* key, const char** m) { return reported(lib.encrypt(text, key), m); },
        [&](const char* hex, const char* key, const char** m) { return reported(lib.decrypt(hex, key), m); },
    };
    const long points = CheckBoundary(cInterface);
    std::printf("C interface: %ld allocation failure points covered\n", points);
    EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace zorvane

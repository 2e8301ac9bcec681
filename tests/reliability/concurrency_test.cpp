// Many threads calling every service at once, each with keys and texts of its
// own, through the C++ API and through the frame with a thread_local result
// slot as the C frame holds it. Every result is compared with an answer worked
// out by OpenSSL before the threads start. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "frame/frame.hpp"
#include "openssl_oracle.hpp"

namespace zorvane {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 600;
constexpr char kNotHex[] = "Error: not a Hex String";

struct Case {
    std::string text;  // no zero byte, so the frame sees all of it
    std::string md5;
    std::string hex;
    std::string lowerHex;
    std::string badHex;  // hex with one paired character that is no digit
};

struct Work {
    std::string key;
    std::vector<Case> cases;
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& ch : s) {
        ch = static_cast<char>(1 + rng() % 255);
    }
    return s;
}

Work MakeWork(int thread) {
    std::mt19937 rng(1000u + static_cast<unsigned>(thread));
    Work w;
    w.key = RandomBytes(rng, static_cast<std::size_t>(thread) % 12);  // thread 0 has the empty key
    for (int j = 0; j < 6; ++j) {
        Case c;
        c.text = RandomBytes(rng, static_cast<std::size_t>(thread * 3 + j * 7) % 41);
        c.md5 = openssl_oracle::Md5Hex(c.text);
        c.hex = openssl_oracle::EncryptHex(c.text, w.key);
        c.lowerHex = Lower(c.hex);
        c.badHex = c.hex + "0123456789abcdef";
        c.badHex[c.badHex.size() - 1 - static_cast<std::size_t>(j)] = "g x-\x80\xff"[j];
        w.cases.push_back(std::move(c));
    }
    return w;
}

// What one thread saw: calls made and the first disagreement, if any.
struct Outcome {
    long calls = 0;
    long mismatches = 0;
    std::string first;
};

void Note(Outcome& out, bool ok, const char* what, int round) {
    ++out.calls;
    if (!ok && out.mismatches++ == 0) {
        out.first = std::string(what) + " in round " + std::to_string(round);
    }
}

std::string ApiError(const std::string& hex, const std::string& key) {
    try {
        DecryStrHex(hex, key);
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error)";
}

void RunThread(const Work& w, const TextCipher& shared, const Case& sharedCase, std::latch& start,
               Outcome& out) {
    thread_local frame::ResultSlot slot;  // as the C frame keeps one per thread
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
        const Case& c = w.cases[static_cast<std::size_t>(round) % w.cases.size()];
        Note(out, MD5PrintString(c.text) == c.md5, "MD5PrintString", round);
        Note(out, EncryStrHex(c.text, w.key) == c.hex, "EncryStrHex", round);
        Note(out, DecryStrHex(round % 2 ? c.lowerHex : c.hex, w.key) == c.text, "DecryStrHex", round);
        Note(out, ApiError(c.badHex, w.key) == kNotHex, "DecryStrHex error", round);
        Note(out, shared.EncryptHex(sharedCase.text) == sharedCase.hex, "TextCipher::EncryptHex", round);
        Note(out, shared.DecryptHex(sharedCase.lowerHex) == sharedCase.text, "TextCipher::DecryptHex", round);

        zorvane_status status;
        const char* r = frame::Md5Text(slot, c.text.c_str(), status);
        Note(out, r != nullptr && c.md5 == r, "frame MD5", round);
        r = frame::EncryptText(slot, c.text.c_str(), w.key.c_str(), status);
        // The result must stay put while this thread does other work and the
        // other threads make calls of their own.
        MD5PrintString(c.hex);
        Note(out, r != nullptr && c.hex == r, "frame EncryStrHex", round);
        r = frame::DecryptText(slot, c.lowerHex.c_str(), w.key.c_str(), status);
        Note(out, r != nullptr && c.text == r, "frame DecryStrHex", round);
        status = ZORVANE_OK;
        r = frame::DecryptText(slot, c.badHex.c_str(), w.key.c_str(), status);
        const char* message = frame::FailureMessage(status);
        Note(out, r == nullptr && message != nullptr && std::strcmp(message, kNotHex) == 0, "frame error",
             round);
    }
}

TEST(Concurrency, ThreadsWithKeysOfTheirOwnGetExactResults) {
    const std::string sharedKey = "shared key for every thread";
    Case sharedCase;
    sharedCase.text = "one prepared key, many threads: the round keys are only read";
    sharedCase.hex = openssl_oracle::EncryptHex(sharedCase.text, sharedKey);
    sharedCase.lowerHex = Lower(sharedCase.hex);
    const TextCipher shared(sharedKey);

    std::vector<Work> work;
    for (int t = 0; t < kThreads; ++t) {
        work.push_back(MakeWork(t));
    }
    std::vector<Outcome> outcomes(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(RunThread, std::cref(work[static_cast<std::size_t>(t)]), std::cref(shared),
                             std::cref(sharedCase), std::ref(start), std::ref(outcomes[static_cast<std::size_t>(t)]));
    }
    for (auto& th : threads) {
        th.join();
    }

    long calls = 0;
    for (int t = 0; t < kThreads; ++t) {
        const Outcome& o = outcomes[static_cast<std::size_t>(t)];
        calls += o.calls;
        EXPECT_EQ(o.mismatches, 0) << "thread " << t << ": first wrong result from " << o.first;
    }
    EXPECT_EQ(calls, long{kThreads} * kRounds * 10);
    std::printf("%d threads, %ld calls checked\n", kThreads, calls);
}

}  // namespace
}  // namespace zorvane

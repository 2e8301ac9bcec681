// Each row of the performance table twice: through Zorvane's C++ API and
// through a peer that does the same job with OpenSSL's libcrypto (legacy DES
// API, one block at a time; MD5()), zero padding and hex written by hand as
// tightly as Zorvane writes its own (tests/support/openssl_oracle.hpp).
//
// Every Zorvane benchmark also reports, from one call made before timing, the
// number of heap allocations and the peak of heap bytes live during the call
// (counters "allocs" and "peak_bytes"), through the counting allocator below.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "openssl_oracle.hpp"

// ---- Counting allocator ---------------------------------------------------

namespace {

struct AllocationCount {
    bool on = false;
    std::size_t calls = 0;
    std::size_t live = 0;
    std::size_t peak = 0;
};
AllocationCount g_count;  // the benchmark runs on one thread

constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* CountedAlloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    if (g_count.on) {
        ++g_count.calls;
        g_count.live += n;
        if (g_count.live > g_count.peak) g_count.peak = g_count.live;
    }
    return p + kHeader;
}

void CountedFree(void* q) noexcept {
    if (q == nullptr) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    if (g_count.on) g_count.live -= n < g_count.live ? n : g_count.live;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

// Runs `call` once with the allocator counting and records what it saw.
template <class Call>
void CountAllocations(benchmark::State& state, Call&& call) {
    g_count = AllocationCount{};
    g_count.on = true;
    {
        auto result = call();
        benchmark::DoNotOptimize(result);
    }
    g_count.on = false;
    state.counters["allocs"] = static_cast<double>(g_count.calls);
    state.counters["peak_bytes"] = static_cast<double>(g_count.peak);
}

// ---- Inputs ---------------------------------------------------------------

// Texts without zero bytes (as NUL-terminated arguments are), and a pool of
// random 8-byte keys so that every iteration takes a new key.
std::string RandomText(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(1 + rng() % 255);
    return s;
}

const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < 4096; ++i) k.push_back(RandomText(8, 1000 + i));
        return k;
    }();
    return keys;
}

// ---- OpenSSL peers ----------------------------------------------------------
// The oracle of the tests, written as tightly as the calls allow.

namespace oracle = zorvane::openssl_oracle;

std::string PeerEncryptHex(const std::string& text, const std::string& key) {
    return oracle::EncryptHex(text, key);
}

std::string PeerDecryptHex(const std::string& hex, const std::string& key) {
    std::optional<std::string> plain = oracle::DecryptHex(hex, key);
    if (!plain) throw std::runtime_error("Error: not a Hex String");
    return std::move(*plain);
}

std::string PeerMd5Hex(const std::string& text) { return oracle::Md5Hex(text); }

// ---- Benchmarks -------------------------------------------------------------
// range(0): text bytes for encryption and MD5, hex characters for decryption.

template <class Service>
void RunEncrypt(benchmark::State& state, Service service) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 1);
    const auto& keys = Keys();
    CountAllocations(state, [&] { return service(text, keys[0]); });
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service(text, keys[i++ % keys.size()]));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One block under a key scheduled before timing: the latency of the block's
// chain of rounds plus the call, the figure behind cycles per round.
template <class Service>
void RunOneBlock(benchmark::State& state, Service service) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 4);
    CountAllocations(state, [&] { return service(text); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(service(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Service>
void RunDecrypt(benchmark::State& state, Service service) {
    // Exactly range(0) hex characters of a cipher text: 22 characters hold one
    // whole block and three bytes that decryption converts, then ignores.
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string hex = zorvane::EncryStrHex(RandomText(length / 2, 2), "cipher key").substr(0, length);
    const auto& keys = Keys();
    CountAllocations(state, [&] { return service(hex, keys[0]); });
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service(hex, keys[i++ % keys.size()]));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex.size() / 2));
}

template <class Service>
void RunMd5(benchmark::State& state, Service service) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 3);
    CountAllocations(state, [&] { return service(text); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(service(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Encrypt_Zorvane(benchmark::State& s) {
    RunEncrypt(s, [](const std::string& t, const std::string& k) { return zorvane::EncryStrHex(t, k); });
}
void Encrypt_OpenSSL(benchmark::State& s) { RunEncrypt(s, PeerEncryptHex); }
void OneBlock_Zorvane(benchmark::State& s) {
    const zorvane::TextCipher cipher(Keys()[0]);
    RunOneBlock(s, [&](const std::string& t) { return cipher.EncryptHex(t); });
}
void OneBlock_OpenSSL(benchmark::State& s) {
    const oracle::Des des(Keys()[0]);
    RunOneBlock(s, [&](const std::string& t) { return des.EncryptHex(t); });
}
void Decrypt_Zorvane(benchmark::State& s) {
    RunDecrypt(s, [](const std::string& h, const std::string& k) { return zorvane::DecryStrHex(h, k); });
}
void Decrypt_OpenSSL(benchmark::State& s) { RunDecrypt(s, PeerDecryptHex); }
void Md5_Zorvane(benchmark::State& s) {
    RunMd5(s, [](const std::string& t) { return zorvane::MD5PrintString(t); });
}
void Md5_OpenSSL(benchmark::State& s) { RunMd5(s, PeerMd5Hex); }

constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024;

// Each size runs Zorvane, then its peer, so slow drift of the machine hits
// both alike.
void Register() {
    const struct {
        const char* name;
        void (*zorvane)(benchmark::State&);
        void (*peer)(benchmark::State&);
        std::vector<std::int64_t> sizes;
    } rows[] = {
        {"Encrypt", Encrypt_Zorvane, Encrypt_OpenSSL, {11, 64, kKiB, kMiB}},
        {"Decrypt", Decrypt_Zorvane, Decrypt_OpenSSL, {22, 128, 2 * kKiB, 2 * kMiB}},
        {"Md5", Md5_Zorvane, Md5_OpenSSL, {11, 64, kMiB}},
        {"OneBlock", OneBlock_Zorvane, OneBlock_OpenSSL, {8}},
    };
    for (const auto& row : rows) {
        for (std::int64_t n : row.sizes) {
            benchmark::RegisterBenchmark((std::string(row.name) + "_Zorvane").c_str(), row.zorvane)->Arg(n);
            benchmark::RegisterBenchmark((std::string(row.name) + "_OpenSSL").c_str(), row.peer)->Arg(n);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

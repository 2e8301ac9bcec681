// Each row of the performance table twice: through Zorvane's C++ API and
// through a peer that does the same job with OpenSSL's libcrypto (legacy DES
// API, one block at a time; MD5()), zero padding and hex written by hand as
// tightly as Zorvane writes its own (tests/support/openssl_oracle.hpp).
// The Core rows do the same through the core API of <zorvane/core.h>, with
// the round keys prepared and the result written into the caller's buffer,
// against an OpenSSL peer that does likewise: no allocation on either side.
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

#include <zorvane/core.h>
#include <zorvane/zorvane.hpp>

#include "openssl_oracle.hpp"

#if ZORVANE_BENCH_BEARSSL
#include <bearssl.h>
#endif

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

// ---- BearSSL's constant-time DES ----------------------------------------------
// des_ct through its public CBC calls, one block a call with a zero IV: ECB.
// The same hex and digit tables as the OpenSSL peer.
#if ZORVANE_BENCH_BEARSSL
std::string BearEncryptHex(const std::string& text, const std::string& key) {
    unsigned char k[8] = {};
    std::memcpy(k, key.data(), key.size() < 8 ? key.size() : 8);
    br_des_ct_cbcenc_keys ctx;
    br_des_ct_cbcenc_init(&ctx, k, 8);
    const std::size_t blocks = (text.size() + 7) / 8;
    std::string hex(16 * blocks, '\0');
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned char block[8] = {}, iv[8] = {};
        const std::size_t have = text.size() - 8 * b < 8 ? text.size() - 8 * b : 8;
        std::memcpy(block, text.data() + 8 * b, have);
        br_des_ct_cbcenc_run(&ctx, iv, block, 8);
        oracle::detail::WriteHex(block, 8, hex.data() + 16 * b, oracle::detail::kUpper);
    }
    return hex;
}

std::string BearDecryptHex(const std::string& hex, const std::string& key) {
    const std::size_t pairs = hex.size() / 2, bytes = pairs / 8 * 8;
    const auto* h = reinterpret_cast<const unsigned char*>(hex.data());
    std::string out(bytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int bad = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int hi = oracle::detail::kDigits.value[h[2 * i]], lo = oracle::detail::kDigits.value[h[2 * i + 1]];
        bad |= hi | lo;
        o[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    for (std::size_t i = 2 * bytes; i < 2 * pairs; ++i) bad |= oracle::detail::kDigits.value[h[i]];
    if (bad < 0) throw std::runtime_error("Error: not a Hex String");
    unsigned char k[8] = {};
    std::memcpy(k, key.data(), key.size() < 8 ? key.size() : 8);
    br_des_ct_cbcdec_keys ctx;
    br_des_ct_cbcdec_init(&ctx, k, 8);
    for (std::size_t b = 0; b < bytes; b += 8) {
        unsigned char iv[8] = {};
        br_des_ct_cbcdec_run(&ctx, iv, o + b, 8);
    }
    std::size_t end = bytes;
    while (end > 0 && o[end - 1] == 0) --end;
    out.resize(end);
    return out;
}
#endif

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
#if ZORVANE_BENCH_BEARSSL
// Each checked once against the library before it is timed.
void Encrypt_BearSSL(benchmark::State& s) {
    const std::string text = RandomText(97, 5);
    if (BearEncryptHex(text, Keys()[1]) != zorvane::EncryStrHex(text, Keys()[1])) s.SkipWithError("wrong result");
    RunEncrypt(s, BearEncryptHex);
}
void Decrypt_BearSSL(benchmark::State& s) {
    const std::string hex = zorvane::EncryStrHex(RandomText(97, 6), Keys()[1]);
    if (BearDecryptHex(hex, Keys()[1]) != zorvane::DecryStrHex(hex, Keys()[1])) s.SkipWithError("wrong result");
    RunDecrypt(s, BearDecryptHex);
}
#endif
void Md5_Zorvane(benchmark::State& s) {
    RunMd5(s, [](const std::string& t) { return zorvane::MD5PrintString(t); });
}
void Md5_OpenSSL(benchmark::State& s) { RunMd5(s, PeerMd5Hex); }

// ---- The core API and its peer: prepared keys, caller buffers ----------------

// A key scheduled once with OpenSSL, its results written into the caller's
// buffer as tightly as the calls allow.
class PeerCipher {
public:
    explicit PeerCipher(const std::string& key) {
        DES_cblock block = {};
        std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
        DES_set_key_unchecked(&block, &schedule_);
    }
    std::size_t EncryptHex(const std::string& text, char* out) const {
        auto* in = reinterpret_cast<DES_cblock*>(const_cast<char*>(text.data()));
        const std::size_t whole = text.size() / 8, tail = text.size() % 8;
        DES_cblock res;
        for (std::size_t k = 0; k < whole; ++k) {
            DES_ecb_encrypt(in + k, &res, &schedule_, DES_ENCRYPT);
            oracle::detail::WriteHex(res, 8, out + 16 * k, oracle::detail::kUpper);
        }
        if (tail != 0) {
            DES_cblock last = {};
            std::memcpy(last, in + whole, tail);
            DES_ecb_encrypt(&last, &res, &schedule_, DES_ENCRYPT);
            oracle::detail::WriteHex(res, 8, out + 16 * whole, oracle::detail::kUpper);
        }
        return 16 * (whole + (tail != 0));
    }
    // Every pair converted (and checked) into `out`, then the whole blocks
    // deciphered there and the zero bytes at the end dropped.
    std::size_t DecryptHex(const std::string& hex, unsigned char* out) const {
        const std::size_t pairs = hex.size() / 2, bytes = pairs / 8 * 8;
        const auto* h = reinterpret_cast<const unsigned char*>(hex.data());
        int bad = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const int hi = oracle::detail::kDigits.value[h[2 * i]], lo = oracle::detail::kDigits.value[h[2 * i + 1]];
            bad |= hi | lo;
            out[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        for (std::size_t i = 2 * bytes; i < 2 * pairs; ++i) bad |= oracle::detail::kDigits.value[h[i]];
        if (bad < 0) throw std::runtime_error("Error: not a Hex String");
        DES_cblock res;
        for (std::size_t k = 0; k < bytes; k += 8) {
            DES_ecb_encrypt(reinterpret_cast<DES_cblock*>(out + k), &res, &schedule_, DES_DECRYPT);
            std::memcpy(out + k, res, 8);
        }
        std::size_t end = bytes;
        while (end > 0 && out[end - 1] == 0) --end;
        return end;
    }

private:
    mutable DES_key_schedule schedule_;
};

// The core calls, with their results checked once before timing.
void CoreEncrypt_Zorvane(benchmark::State& state) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 1);
    zorvane_cipher* cipher = zorvane_cipher_new(Keys()[0].data(), Keys()[0].size());
    std::vector<char> out(zorvane_encrypted_size(text.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (std::string(out.data(), size) != zorvane::EncryStrHex(text, Keys()[0])) state.SkipWithError("wrong result");
    zorvane_cipher_free(cipher);
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void CoreEncrypt_OpenSSL(benchmark::State& state) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 1);
    const PeerCipher peer(Keys()[0]);
    std::vector<char> out(zorvane_encrypted_size(text.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer.EncryptHex(text, out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string CipherHex(std::size_t length) {
    return zorvane::EncryStrHex(RandomText(length / 2, 2), Keys()[0]).substr(0, length);
}

void CoreDecrypt_Zorvane(benchmark::State& state) {
    const std::string hex = CipherHex(static_cast<std::size_t>(state.range(0)));
    zorvane_cipher* cipher = zorvane_cipher_new(Keys()[0].data(), Keys()[0].size());
    std::vector<unsigned char> out(zorvane_decrypted_bound(hex.size()) + 1);
    std::size_t size = 0;
    for (auto _ : state) {
        zorvane_cipher_decrypt_hex(cipher, hex.data(), hex.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (std::string(reinterpret_cast<const char*>(out.data()), size) != zorvane::DecryStrHex(hex, Keys()[0])) {
        state.SkipWithError("wrong result");
    }
    zorvane_cipher_free(cipher);
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex.size() / 2));
}

void CoreDecrypt_OpenSSL(benchmark::State& state) {
    const std::string hex = CipherHex(static_cast<std::size_t>(state.range(0)));
    const PeerCipher peer(Keys()[0]);
    std::vector<unsigned char> out(zorvane_decrypted_bound(hex.size()) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer.DecryptHex(hex, out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex.size() / 2));
}

void CoreMd5_Zorvane(benchmark::State& state) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 3);
    char out[ZORVANE_MD5_HEX_SIZE];
    for (auto _ : state) {
        zorvane_md5_hex(text.data(), text.size(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    if (std::string(out, sizeof out) != zorvane::MD5PrintString(text)) state.SkipWithError("wrong result");
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void CoreMd5_OpenSSL(benchmark::State& state) {
    const std::string text = RandomText(static_cast<std::size_t>(state.range(0)), 3);
    char out[2 * MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        oracle::detail::WriteHex(digest, sizeof digest, out, oracle::detail::kLower);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = 0;
    state.counters["peak_bytes"] = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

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
        {"CoreEncrypt", CoreEncrypt_Zorvane, CoreEncrypt_OpenSSL, {11, 64, kKiB, kMiB}},
        {"CoreDecrypt", CoreDecrypt_Zorvane, CoreDecrypt_OpenSSL, {22, 128, 2 * kKiB, 2 * kMiB}},
        {"CoreMd5", CoreMd5_Zorvane, CoreMd5_OpenSSL, {11, 64}},
    };
    for (const auto& row : rows) {
        for (std::int64_t n : row.sizes) {
            benchmark::RegisterBenchmark((std::string(row.name) + "_Zorvane").c_str(), row.zorvane)->Arg(n);
            benchmark::RegisterBenchmark((std::string(row.name) + "_OpenSSL").c_str(), row.peer)->Arg(n);
        }
    }
#if ZORVANE_BENCH_BEARSSL
    // The constant-time peer, for the text rows.
    for (std::int64_t n : rows[0].sizes) benchmark::RegisterBenchmark("Encrypt_BearSSL", Encrypt_BearSSL)->Arg(n);
    for (std::int64_t n : rows[1].sizes) benchmark::RegisterBenchmark("Decrypt_BearSSL", Decrypt_BearSSL)->Arg(n);
#endif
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

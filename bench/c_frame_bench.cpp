// Calls through the C interface, as a C host makes them: DecryStrHex of a good
// hex text, and of one of the same length whose last pair is no hex digit, so
// that the failure is found only after every other pair has converted. A
// failed call should cost no more than a good one of its size: it builds no
// round keys and deciphers nothing, and reporting it needs no memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <zorvane/zorvane.h>
#include <zorvane/zorvane.hpp>

namespace {

constexpr char kKey[] = "cipher key";

// `length` hex digits of cipher text.
std::string CipherHex(std::int64_t length) {
    std::string text(static_cast<std::size_t>(length / 2), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return zorvane::EncryStrHex(text, kKey);
}

void CInterface_DecryptGood(benchmark::State& state) {
    const std::string hex = CipherHex(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecryStrHex(hex.c_str(), kKey));
    }
    if (DecryStrHex(hex.c_str(), kKey) == nullptr) {
        state.SkipWithError("the good text was refused");
    }
}

void CInterface_DecryptFailed(benchmark::State& state) {
    std::string hex = CipherHex(state.range(0));
    hex.back() = 'G';
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecryStrHex(hex.c_str(), kKey));
    }
    if (DecryStrHex(hex.c_str(), kKey) != nullptr || ZorvaneLastError() == nullptr) {
        state.SkipWithError("the bad text was accepted");
    }
}

// Short texts, where the cost of a call beyond the cipher shows: the thread's
// result block is reused, so these make no allocation.
void CInterface_Encrypt(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncryStrHex(text.c_str(), kKey));
    }
}

void CInterface_Md5(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    for (auto _ : state) {
        benchmark::DoNotOptimize(MD5PrintString(text.c_str()));
    }
}

BENCHMARK(CInterface_DecryptGood)->Arg(16)->Arg(1024);
BENCHMARK(CInterface_DecryptFailed)->Arg(16)->Arg(1024);
BENCHMARK(CInterface_Encrypt)->Arg(11);
BENCHMARK(CInterface_Md5)->Arg(11);

}  // namespace

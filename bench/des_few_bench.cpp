// Short runs of blocks under one key, ns per call, for choosing which code
// serves how many blocks: the vector rounds of Des/few.hpp, the table rounds
// (x86-64 assembly in groups of four, portable in groups of eight) and one
// padded bitsliced pass (AVX-512, AVX2) with its key bits made (what
// Des/blocks.cpp pays per call), each over 1 to 32 blocks. Then a text of 11 and 64 bytes
// under a new key each call, schedule and hex included, through the vector
// rounds and through the library's current path (Des/blocks.cpp), beside
// the OpenSSL rows of zorvane_bench.cpp (Encrypt_OpenSSL).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Des/bitslice.hpp"
#include "Des/blocks.hpp"
#include "Des/few.hpp"
#include "Des/table_des.hpp"
#include "common/cpu.hpp"
#include "common/hex.hpp"

#if defined(__x86_64__) || defined(__i386__)
namespace {

namespace td = zorvane::Des::table_des;
namespace cpu = zorvane::common::cpu;

using Routine = void (*)(const td::Schedule&, const std::uint8_t*, std::uint8_t*, unsigned);

void Blocks(benchmark::State& state, Routine routine, bool available) {
    if (!available) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const auto width = static_cast<unsigned>(state.range(0));
    const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    td::Schedule schedule;
    td::BuildSchedule(key, schedule);
    std::vector<std::uint8_t> data(8 * width);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        routine(schedule, data.data(), data.data(), width);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * width));
}

void FewAvx512(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    zorvane::Des::few::FewRoundsAvx512(s, false, n, in, out);
}
void FewAvx2(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    zorvane::Des::few::FewRoundsAvx2(s, false, n, in, out);
}
// The scalar rounds that serve a few blocks where no vector rounds do: the
// BEXTR form on x86-64 with BMI2, the rotating form everywhere.
#if defined(__x86_64__)
void ScalarBextr(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    for (unsigned b = 0; b < n; b += td::kCtWidth) {
        const unsigned w = n - b < td::kCtWidth ? n - b : td::kCtWidth;
        td::RoundsBextr(s, false, w, in + 8 * b, out + 8 * b);
    }
}
#endif
void ScalarRotate(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    for (unsigned b = 0; b < n; b += td::kCtWidth) {
        const unsigned w = n - b < td::kCtWidth ? n - b : td::kCtWidth;
        td::RoundsCt(s, false, w, in + 8 * b, out + 8 * b);
    }
}
void BitslicedAvx512(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    zorvane::Des::bitslice::KeyBits keys;
    zorvane::Des::bitslice::MakeKeyBitsAvx2(s, false, keys);
    zorvane::Des::bitslice::PartialPassAvx512(keys, in, 8 * std::size_t{n}, out);
}
// The AVX2 pass of 256 blocks through a zero-padded copy, as Des/blocks.cpp
// runs a padded pass of that width.
void BitslicedAvx2(const td::Schedule& s, const std::uint8_t* in, std::uint8_t* out, unsigned n) {
    zorvane::Des::bitslice::KeyBits keys;
    zorvane::Des::bitslice::MakeKeyBitsAvx2(s, false, keys);
    std::uint8_t group[8 * zorvane::Des::bitslice::kAvx2Blocks] = {};
    std::memcpy(group, in, 8 * std::size_t{n});
    zorvane::Des::bitslice::PassesAvx2(keys, group, group, zorvane::Des::bitslice::kAvx2Blocks);
    std::memcpy(out, group, 8 * std::size_t{n});
    std::memset(group, 0, sizeof group);
    benchmark::DoNotOptimize(group);
}

// A text under a new key each call, as EncryStrHex does it: the text key's
// schedule, the zero-padded blocks enciphered, the hex written, the copies
// wiped.
std::vector<std::string> NewKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 1024; ++i) {
        std::string k(8, '\0');
        for (int j = 0; j < 8; ++j) k[j] = static_cast<char>(1 + (i * 37 + j * 101) % 255);
        keys.push_back(k);
    }
    return keys;
}

template <bool kFew>
void NewKeyText(benchmark::State& state) {
    if (kFew && !cpu::HasAvx512()) {
        state.SkipWithError("the CPU lacks AVX-512");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(1 + i * 7 % 250);
    const std::vector<std::string> keys = NewKeys();
    const std::size_t blocks = (size + 7) / 8;
    std::vector<char> hex(16 * blocks);
    std::size_t i = 0;
    for (auto _ : state) {
        td::TextSchedule schedule(keys[i++ % keys.size()]);
        if constexpr (kFew) {
            std::uint8_t group[8 * zorvane::Des::few::kFewWidth] = {};
            std::memcpy(group, text.data(), size);
            zorvane::Des::few::FewRoundsAvx512(schedule.s, false, static_cast<unsigned>(blocks), group, group);
            zorvane::common::hex::EncodeUpper(group, 8 * blocks, hex.data());
            std::memset(group, 0, 8 * blocks);
            benchmark::DoNotOptimize(group);
        } else {
            zorvane::Des::blocks::EncryptToHex(schedule.s, reinterpret_cast<const std::uint8_t*>(text.data()), size,
                                               hex.data());
        }
        benchmark::DoNotOptimize(hex.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Widths(benchmark::internal::Benchmark* b) {
    for (int w : {1, 2, 4, 8, 16, 32}) b->Arg(w);
}

}  // namespace

BENCHMARK_CAPTURE(Blocks, FewAvx512, FewAvx512, cpu::HasAvx512())->Apply(Widths);
BENCHMARK_CAPTURE(Blocks, FewAvx2, FewAvx2, cpu::HasAvx2())->Apply(Widths);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(Blocks, ScalarBextr, ScalarBextr, cpu::HasBmi2())->Apply(Widths);
#endif
BENCHMARK_CAPTURE(Blocks, ScalarRotate, ScalarRotate, true)->Apply(Widths);
BENCHMARK_CAPTURE(Blocks, BitslicedAvx512, BitslicedAvx512, cpu::HasAvx512())->Apply(Widths);
BENCHMARK_CAPTURE(Blocks, BitslicedAvx2, BitslicedAvx2, cpu::HasAvx2())->Apply(Widths);
BENCHMARK_TEMPLATE(NewKeyText, true)->Arg(11)->Arg(64);
BENCHMARK_TEMPLATE(NewKeyText, false)->Arg(11)->Arg(64);
#endif

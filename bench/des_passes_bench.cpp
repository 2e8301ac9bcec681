// The bitsliced passes alone, one row per instruction set the CPU has: the
// same 64 Ki blocks (512 KiB) encrypted in place, no padding, no hex and no
// stack wipe, so that the rows compare the circuits and transpositions of
// each width and nothing else; and the key schedule alone, of each form.
// scripts/bench prints them as their own tables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Des/bitslice.hpp"
#include "Des/blocks.hpp"
#include "Des/table_des.hpp"
#include "common/cpu.hpp"

namespace {

namespace bs = zorvane::Des::bitslice;
constexpr std::size_t kBlocks = 64 * 1024;

using PassFn = void (*)(const bs::KeyBits&, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept;

void Passes(benchmark::State& state, PassFn pass, bool available) {
    if (!available) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    zorvane::Des::table_des::Schedule schedule;
    zorvane::Des::table_des::BuildSchedule(key, schedule);
    bs::KeyBits keys;
    bs::MakeKeyBits(schedule, false, keys);
    std::vector<std::uint8_t> data(8 * kBlocks);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        pass(keys, data.data(), data.data(), kBlocks);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The key schedule alone, of each form this CPU runs: 4,096 keys in turn, as
// the text rows' new keys. scripts/bench prints them with the passes.
using ScheduleFn = void (*)(const std::uint8_t*, std::size_t, zorvane::Des::table_des::Schedule&) noexcept;

void KeySchedule(benchmark::State& state, ScheduleFn build, bool available) {
    if (!available) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    std::vector<std::uint8_t> keys(8 * 4096);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    zorvane::Des::table_des::Schedule schedule;
    std::size_t i = 0;
    for (auto _ : state) {
        build(&keys[8 * (i++ % 4096)], 8, schedule);
        benchmark::DoNotOptimize(schedule);
        benchmark::ClobberMemory();
    }
}

void PortableSchedule(const std::uint8_t* key, std::size_t, zorvane::Des::table_des::Schedule& s) noexcept {
    zorvane::Des::table_des::BuildSchedulePortable(key, s);
}

#if defined(__x86_64__) || defined(__i386__)
// The clock the core runs at while it runs the passes, which may be far from
// the one the kernel reports (boost, a virtual machine): a chain of 2^20
// dependent additions, one cycle each on every x86 core. scripts/bench
// turns the passes' times into cycles with it.
void CoreClock(benchmark::State& state) {
    constexpr unsigned kAdds = 1u << 20;
    for (auto _ : state) {
        unsigned x = 0;
        for (unsigned i = 0; i < kAdds / 8; ++i) {
            __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                             "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                             : "+r"(x));
        }
        benchmark::DoNotOptimize(x);
    }
    state.counters["additions"] = kAdds;
}
#endif

// A run of n blocks through the block path of a CPU with less than this one
// (as the tests force it): with no vector set every run goes through the
// rounds, so Few/Rounds/n against Few/<set>/n, where n takes one padded
// pass, places the threshold between the rounds and a pass.
enum class Offer { Rounds, RoundsBmi2, Sse2, Avx2, Avx512 };

void Few(benchmark::State& state, Offer offer) {
    namespace blocks = zorvane::Des::blocks;
    const blocks::Cpu here = blocks::Cpu::This();
    blocks::Cpu cpu;
    cpu.bmi2 = offer != Offer::Rounds;
    cpu.sse2 = offer != Offer::Rounds && offer != Offer::RoundsBmi2;
    cpu.avx2 = offer == Offer::Avx2 || offer == Offer::Avx512;
    cpu.avx512 = offer == Offer::Avx512;
    if ((cpu.bmi2 && !here.bmi2) || (cpu.sse2 && !here.sse2) || (cpu.avx2 && !here.avx2) ||
        (cpu.avx512 && !here.avx512)) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    zorvane::Des::table_des::Schedule schedule;
    zorvane::Des::table_des::BuildSchedule(key, schedule);
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(8 * n);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        blocks::Encrypt(schedule, data.data(), data.data(), n, cpu);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(Few, Rounds, Offer::Rounds)->DenseRange(1, 8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Arg(48);
BENCHMARK_CAPTURE(Few, RoundsBMI2, Offer::RoundsBmi2)->DenseRange(1, 8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Arg(48);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(Few, SSE2, Offer::Sse2)->Arg(128);
// With AVX2 and AVX-512 the vector rounds serve the short runs: these rows
// place the threshold between them and a pass.
BENCHMARK_CAPTURE(Few, AVX2, Offer::Avx2)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Arg(48)->Arg(49)->Arg(50)->Arg(64)->Arg(128);
BENCHMARK_CAPTURE(Few, AVX512, Offer::Avx512)
    ->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(160)->Arg(207)->Arg(208)->Arg(256)->Arg(512);
#endif

BENCHMARK_CAPTURE(KeySchedule, Portable, PortableSchedule, true);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(KeySchedule, AVX2, zorvane::Des::table_des::BuildTextScheduleAvx2,
                  zorvane::common::cpu::HasAvx2());
BENCHMARK_CAPTURE(KeySchedule, AVX512, zorvane::Des::table_des::BuildTextScheduleAvx512,
                  zorvane::common::cpu::HasAvx512());
BENCHMARK_CAPTURE(KeySchedule, BITALG, zorvane::Des::table_des::BuildTextScheduleBitalg,
                  zorvane::common::cpu::HasAvx512Bitalg());
BENCHMARK(CoreClock);
BENCHMARK_CAPTURE(Passes, SSE2, bs::PassesSse2, zorvane::common::cpu::HasSse2())->Arg(kBlocks);
BENCHMARK_CAPTURE(Passes, AVX2, bs::PassesAvx2, zorvane::common::cpu::HasAvx2())->Arg(kBlocks);
BENCHMARK_CAPTURE(Passes, AVX512, bs::PassesAvx512, zorvane::common::cpu::HasAvx512())->Arg(kBlocks);
#endif

// Where the rounds give way to one padded bitsliced pass on this target:
// blocks::Encrypt of 1 to 256 blocks in place on a CPU with less than this
// one, as the tests force it. With no SSE2 a run never takes a pass, so the
// scalar, AVX2 and AVX-512 rounds are timed alone; the passes are timed at
// counts where the path takes exactly one of them. Prints ns per call and,
// per kind of rounds, the count from which they cost at least the pass
// that would serve it. Run it with scripts/bench-dll few.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Des/blocks.hpp"
#include "Des/table_des.hpp"

namespace {

namespace blocks = zorvane::Des::blocks;
namespace table_des = zorvane::Des::table_des;

blocks::Cpu Offer(bool sse2, bool avx2, bool avx512) {
    blocks::Cpu cpu;
    cpu.sse2 = sse2;
    cpu.avx2 = avx2;
    cpu.avx512 = avx512;
    return cpu;
}

// The least of five means, each over calls for at least 4 ms.
double NsPerCall(const table_des::Schedule& schedule, std::size_t n, const blocks::Cpu& cpu) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> data(8 * n);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    blocks::Encrypt(schedule, data.data(), data.data(), n, cpu);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        long calls = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point now;
        do {
            for (int i = 0; i < 16; ++i) blocks::Encrypt(schedule, data.data(), data.data(), n, cpu);
            calls += 16;
            now = Clock::now();
        } while (now - start < std::chrono::milliseconds(4));
        const double ns = std::chrono::duration<double, std::nano>(now - start).count();
        best = std::min(best, ns / static_cast<double>(calls));
    }
    volatile std::uint8_t sink = data[0];
    (void)sink;
    return best;
}

}  // namespace

int main() {
    const blocks::Cpu here = blocks::Cpu::This();
    const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    table_des::Schedule schedule;
    table_des::BuildSchedule(key, schedule);

    const blocks::Cpu sse2 = Offer(true, false, false);
    const blocks::Cpu avx2 = Offer(true, true, false);
    const blocks::Cpu avx512 = Offer(true, true, true);
    const auto one = [&](const blocks::Cpu& cpu, std::size_t n, blocks::Pass want) {
        const blocks::Path p = blocks::ChoosePath(n, cpu);
        if (p.inRounds != 0) return false;
        return p.whole == 0 ? p.narrow == want : p.wide == want && p.narrow == blocks::Pass::None && p.whole == n;
    };
    const auto pass = [&](const char* name, const blocks::Cpu& cpu, std::size_t n, blocks::Pass want) {
        if (!one(cpu, n, want)) {
            std::printf("%-32s %4zu blocks: not one pass at this count\n", name, n);
            return 0.0;
        }
        const double ns = NsPerCall(schedule, n, cpu);
        std::printf("%-32s %4zu blocks %9.0f ns\n", name, n, ns);
        return ns;
    };
    std::printf("one padded pass:\n");
    const double passSse2 = pass("SSE2 (128)", sse2, 128, blocks::Pass::Sse2);
    pass("SSE2 (128)", sse2, 8, blocks::Pass::Sse2);
    double passAvx128 = 0, passAvx2 = 0, passAvx512 = 0;
    if (here.avx2) {
        passAvx128 = pass("AVX encoding (128)", avx2, 128, blocks::Pass::Avx128);
        passAvx2 = pass("AVX2 (256)", avx2, 256, blocks::Pass::Avx2);
        pass("AVX2 (256)", avx2, 129, blocks::Pass::Avx2);
    }
    if (here.avx512) {
        pass("AVX encoding (128), AVX-512 CPU", avx512, 128, blocks::Pass::Avx128);
        pass("AVX2 (256), AVX-512 CPU", avx512, 256, blocks::Pass::Avx2);
        passAvx512 = pass("AVX-512 (512)", avx512, 257, blocks::Pass::Avx512);
        pass("AVX-512 (512)", avx512, 512, blocks::Pass::Avx512);
    }

    struct Kind {
        const char* name;
        blocks::Cpu cpu;
        bool runs;
        std::vector<double> ns;
    };
    // No SSE2: the rounds alone, of the kind the rest of the set chooses.
    Kind kinds[] = {
        {"scalar", Offer(false, false, false), true, {}},
        {"AVX2", Offer(false, true, false), here.avx2, {}},
        {"AVX-512", Offer(false, true, true), here.avx512, {}},
    };
    constexpr std::size_t kMost = 256;
    std::printf("\nthe rounds alone, ns per call:\n%6s", "blocks");
    for (Kind& kind : kinds) {
        if (kind.runs) std::printf(" %9s", kind.name);
    }
    std::printf("\n");
    for (std::size_t n = 1; n <= kMost; ++n) {
        std::printf("%6zu", n);
        for (Kind& kind : kinds) {
            if (!kind.runs) continue;
            kind.ns.push_back(NsPerCall(schedule, n, kind.cpu));
            std::printf(" %9.0f", kind.ns.back());
        }
        std::printf("\n");
    }

    // The pass that would take n blocks: SSE2 for the scalar rounds; with
    // AVX2, the 128-block AVX pass up to 128 and the AVX2 pass above. The
    // count printed is the least from which the rounds cost at least the
    // pass at every count up to 256, so that one count slowed by another
    // process on the core does not move it.
    std::printf("\nfirst count from which the rounds cost at least the pass:\n");
    for (Kind& kind : kinds) {
        if (!kind.runs) continue;
        const bool scalar = &kind == &kinds[0];
        std::size_t at = kMost + 1;
        while (at > 1) {
            const std::size_t n = at - 1;
            const double against = scalar ? passSse2 : n <= 128 ? passAvx128 : passAvx2;
            if (kind.ns[n - 1] < against) break;
            at = n;
        }
        if (at > kMost) {
            std::printf("%-8s none up to %zu\n", kind.name, kMost);
        } else {
            std::printf("%-8s %zu\n", kind.name, at);
        }
    }
    (void)passAvx512;
    return 0;
}

#include "common/cpu.hpp"

#include <atomic>

#if ZORVANE_X86
#include <cpuid.h>
#endif

namespace zorvane::common::cpu {
namespace {

// What cpuid and xgetbv say, before a baseline build's answer is cut down.
struct Detected {
    bool sse2 = false;
    bool avx2 = false;
    bool avx512 = false;
    bool bitalg = false;
    bool bmi2 = false;
};

#if ZORVANE_X86
// XCR0 through the raw opcode, so no target flag is needed for this file.
unsigned long long ReadXcr0() {
    unsigned eax, edx;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

constexpr bool Bit(unsigned word, unsigned n) { return (word >> n) & 1; }

Detected Detect() {
    Detected f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse2 = Bit(d, 26);
    const bool osxsave = Bit(c, 27), avx = Bit(c, 28);
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi2 = Bit(b, 8);  // general-purpose registers only: no OS state to ask about
    const unsigned long long xcr0 = osxsave ? ReadXcr0() : 0;
    // AVX2 needs the OS to save the XMM and YMM state (XCR0 bits 1 and 2);
    // AVX-512 the opmask and both halves of the ZMM state too (bits 5 to 7).
    f.avx2 = avx && (xcr0 & 0x06) == 0x06 && Bit(b, 5);
    const bool avx512f = Bit(b, 16), avx512bw = Bit(b, 30), avx512vl = Bit(b, 31);
    const bool vbmi = Bit(c, 1), gfni = Bit(c, 8);
    f.avx512 = f.avx2 && (xcr0 & 0xE6) == 0xE6 && avx512f && avx512bw && avx512vl && vbmi && gfni;
    f.bitalg = f.avx512 && Bit(c, 12);
    return f;
}
#else
Detected Detect() { return {}; }
#endif

// The answer, found at the first question, in one word that is zero before:
// a constant-initialised atomic rather than a guarded static, whose lock is a
// kernel object that the Windows DLL's static runtime makes at every load and
// never closes. Threads that ask at once each find the same answer.
constexpr unsigned kKnown = 1, kSse2 = 2, kAvx2 = 4, kAvx512 = 8, kBmi2 = 16, kBitalg = 32;
constinit std::atomic<unsigned> known{0};

[[gnu::noinline, gnu::cold]] unsigned FirstAnswer() noexcept {
    const Detected f = Detect();
    const unsigned bits =
        kKnown | (f.sse2 ? kSse2 : 0u) | (f.avx2 ? kAvx2 : 0u) | (f.avx512 ? kAvx512 : 0u) | (f.bmi2 ? kBmi2 : 0u) |
                          (f.bitalg ? kBitalg : 0u);
    known.store(bits, std::memory_order_relaxed);
    return bits;
}

}  // namespace

bool AskSse2() noexcept {
    const unsigned bits = known.load(std::memory_order_relaxed);
    return ((bits != 0 ? bits : FirstAnswer()) & kSse2) != 0;
}

#if defined(ZORVANE_BASELINE_ONLY)
constexpr bool kBaselineOnly = true;
#else
constexpr bool kBaselineOnly = false;
#endif

// One load and a few tests, as hot paths ask.
Features Features::This() noexcept {
    unsigned bits = known.load(std::memory_order_relaxed);
    if (bits == 0) bits = FirstAnswer();
    const bool more = !kBaselineOnly;
    Features f;
#if defined(__wasm_simd128__)
    f.simd128 = true;
#endif
#if defined(__x86_64__)
    f.sse2 = true;
#else
    f.sse2 = (bits & kSse2) != 0;
#endif
    f.avx2 = more && (bits & kAvx2) != 0;
    f.avx512 = more && (bits & kAvx512) != 0;
    f.bitalg = more && (bits & kBitalg) != 0;
    f.bmi2 = more && (bits & kBmi2) != 0;
    return f;
}

}  // namespace zorvane::common::cpu

#include "common/cpu.hpp"

#if ZORVANE_X86
#include <cpuid.h>
#endif

namespace zorvane::common::cpu {
namespace {

struct Features {
    bool sse2 = false;
    bool avx2 = false;
};

#if ZORVANE_X86
// XCR0 through the raw opcode, so no target flag is needed for this file.
unsigned long long ReadXcr0() {
    unsigned eax, edx;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

Features Detect() {
    Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse2 = (d >> 26) & 1;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (!osxsave || !avx || (ReadXcr0() & 6) != 6) return f;  // XMM and YMM state
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b >> 5) & 1;
    return f;
}
#else
Features Detect() { return {}; }
#endif

const Features& Get() {
    static const Features features = Detect();  // initialised once, then only read
    return features;
}

}  // namespace

bool HasSse2() noexcept {
#if defined(__x86_64__)
    return true;
#else
    return Get().sse2;
#endif
}

bool HasAvx2() noexcept {
#if defined(ZORVANE_BASELINE_ONLY)
    constexpr bool kBaselineOnly = true;
#else
    constexpr bool kBaselineOnly = false;
#endif
    return !kBaselineOnly && Get().avx2;
}

}  // namespace zorvane::common::cpu

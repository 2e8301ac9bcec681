// Ships. What this CPU offers the vector and bit-field code, found once per
// process with cpuid, and for the vector sets xgetbv too: the OS must save
// their registers. Every choice of path (the DES passes and rounds, the key
// schedule, the hex codecs, the MD5 lanes) starts from Features.
#pragma once

namespace zorvane::common::cpu {

// The one answer every path of the library takes its choice from: what this
// CPU offers, found once per process (This()), or less, as the tests ask for
// less to run every path on one machine. A ZORVANE_BASELINE_ONLY build
// answers SSE2 at most, so that its tests cover the baseline paths.
struct Features {
    bool simd128 = false;  // WebAssembly: the module was built with 128-bit SIMD
    bool sse2 = false;     // always on x86-64; asked of the CPU on 32-bit x86
    bool avx2 = false;     // the CPU has it and the OS saves the YMM state
    // F, BW, VL, VBMI and GFNI, the set the library uses, and the OS saves
    // the opmask and ZMM state
    bool avx512 = false;
    bool bitalg = false;  // that set and BITALG (vpshufbitqmb)
    bool bmi2 = false;    // BMI2 (and so BMI1): general-purpose registers only
    static Features This() noexcept;
};

// SSE2 asked of the CPU, whatever the target.
bool AskSse2() noexcept;
inline bool HasSse2() noexcept {
#if defined(__x86_64__)
    return true;  // known at compile time: the hex code's short paths ask it
#else
    return Features::This().sse2;
#endif
}
inline bool HasAvx2() noexcept { return Features::This().avx2; }
inline bool HasAvx512() noexcept { return Features::This().avx512; }
inline bool HasAvx512Bitalg() noexcept { return Features::This().bitalg; }
inline bool HasBmi2() noexcept { return Features::This().bmi2; }

}  // namespace zorvane::common::cpu

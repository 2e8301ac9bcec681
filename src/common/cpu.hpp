// Ships. What this CPU offers the vector and bit-field code, found once per
// process with cpuid, and for the vector sets xgetbv too: the OS must save
// their registers.
#pragma once

namespace zorvane::common::cpu {

// SSE2: always on x86-64; asked of the CPU on 32-bit x86; false elsewhere.
bool AskSse2() noexcept;
inline bool HasSse2() noexcept {
#if defined(__x86_64__)
    return true;
#else
    return AskSse2();
#endif
}
// AVX2 usable: the CPU has it and the OS saves the YMM state. A build with
// ZORVANE_BASELINE_ONLY answers false, so its tests cover the SSE2 paths.
bool HasAvx2() noexcept;
// The AVX-512 set the library uses, F, BW, VL, VBMI and GFNI, usable: the CPU
// has all five and the OS saves the opmask and ZMM state. False in a
// ZORVANE_BASELINE_ONLY build, like AVX2.
bool HasAvx512() noexcept;
// That AVX-512 set and BITALG (a bit gather by indexes, vpshufbitqmb).
bool HasAvx512Bitalg() noexcept;
// BMI2 (shifts and rotations that keep their source and leave the flags):
// the CPU has it. False in a ZORVANE_BASELINE_ONLY build, like AVX2.
bool HasBmi2() noexcept;

}  // namespace zorvane::common::cpu

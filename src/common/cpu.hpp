// Ships. What this CPU offers the vector code, found once per process with cpuid
// (and, for AVX2, xgetbv: the OS must save the wide registers too).
#pragma once

namespace zorvane::common::cpu {

// SSE2: always on x86-64; asked of the CPU on 32-bit x86; false elsewhere.
bool HasSse2() noexcept;
// AVX2 usable: the CPU has it and the OS saves the YMM state. A build with
// ZORVANE_BASELINE_ONLY answers false, so its tests cover the SSE2 paths.
bool HasAvx2() noexcept;

}  // namespace zorvane::common::cpu

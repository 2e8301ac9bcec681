// The table rounds of N blocks side by side on 32-bit halves in H form
// (Des/table_des_tables.hpp), round by round, so that their lookups overlap.
// f(R, K0, K1) is the caller's: the portable one (Des/table_des.cpp), or on
// x86-64 one that takes its indexes from byte registers
// (Des/table_rounds_x86_64.cpp). The halves are secrets; where they stay on
// the stack is the caller's to wipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Des/table_des_tables.hpp"
#include "common/bytes.hpp"

namespace zorvane::Des::table_des {

using Feistel32 = std::uint32_t (*)(std::uint32_t r, std::uint32_t k0, std::uint32_t k1);

template <std::size_t N, bool kDecrypt, Feistel32 kF>
inline void GroupRounds(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out, std::uint32_t (&l)[N],
                        std::uint32_t (&r)[N]) {
    for (std::size_t b = 0; b < N; ++b) {
        const Halves h = InitialPermutation(common::load64_be(in + 8 * b));
        l[b] = h.l;
        r[b] = h.r;
    }
    for (int round = 0; round < 16; round += 2) {
        const std::uint32_t* ka = k + 2 * (kDecrypt ? 15 - round : round);
        const std::uint32_t* kb = k + 2 * (kDecrypt ? 14 - round : round + 1);
        for (std::size_t b = 0; b < N; ++b) l[b] ^= kF(r[b], ka[0], ka[1]);
        for (std::size_t b = 0; b < N; ++b) r[b] ^= kF(l[b], kb[0], kb[1]);
    }
    // The output of the last round is R16 L16.
    for (std::size_t b = 0; b < N; ++b) common::store64_be(out + 8 * b, FinalPermutation(r[b], l[b]));
}

}  // namespace zorvane::Des::table_des

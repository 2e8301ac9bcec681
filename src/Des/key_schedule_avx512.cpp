// The key schedule with AVX-512: all sixteen rounds in one vector, each
// shifted mask ORed in by one three-input instruction; and with BITALG,
// PC-2 as one bit gather a round. Built with the AVX-512 flags
// (src/CMakeLists.txt); Des/key_schedule.cpp calls these only where
// common::cpu::HasAvx512(), and HasAvx512Bitalg() for the second.
#if ZORVANE_X86
#include <immintrin.h>

#include <utility>

#include "Des/key_schedule_impl.hpp"

namespace zorvane::Des::table_des {
namespace {

// vpshufbitqmb gives bit 8i + j of its mask from bit (byte j of index word
// i) of source word i. With C in the low and D in the high half of every
// source word (each as Des/key_schedule_impl.hpp holds a half), the mask is
// a round's two key words, word 0 low: byte j of index word i names the
// source bit of bit 8i + j of the pair, bit 31 (always zero) where the
// layout has no key bit.
struct GatherIndex {
    alignas(64) std::uint8_t byte[64];
};
constexpr GatherIndex MakeGatherIndex() {
    GatherIndex g{};
    for (auto& b : g.byte) b = 31;
    for (unsigned bit = 1; bit <= 48; ++bit) {
        const unsigned source = tables::PC_2[bit - 1];
        const detail::KeyBitPlace place = detail::PlaceOfRoundKeyBit(bit);
        const unsigned from = source <= kHalfBits ? kHalfBits - source : 32 + kHalfBits - (source - kHalfBits);
        g.byte[32 * place.word + place.bit] = static_cast<std::uint8_t>(from);
    }
    return g;
}
constexpr GatherIndex kGatherIndex = MakeGatherIndex();

using Pairs [[gnu::vector_size(64)]] = std::uint64_t;

// The rotations of C and D (word pairs) for rounds 0 to 7 and 8 to 15.
struct Counts {
    alignas(64) std::uint32_t left[2][16];
    alignas(64) std::uint32_t right[2][16];
};
constexpr Counts MakeCounts() {
    Counts c{};
    for (unsigned h = 0; h < 2; ++h) {
        for (unsigned j = 0; j < 16; ++j) {
            c.left[h][j] = kRotations[8 * h + j / 2];
            c.right[h][j] = kHalfBits - kRotations[8 * h + j / 2];
        }
    }
    return c;
}
constexpr Counts kCounts = MakeCounts();

// The two key words of round pair r of `rounds`: that pair in every word,
// gathered by `index`.
template <std::size_t r>
[[gnu::always_inline, gnu::target("avx512bitalg")]] inline void Gather(const Pairs& rounds, const __m512i& index,
                                                                       std::uint32_t* out) {
    const Pairs round = __builtin_shufflevector(rounds, rounds, r, r, r, r, r, r, r, r);
    const std::uint64_t words = _cvtmask64_u64(_mm512_bitshuffle_epi64_mask((__m512i)round, index));
    std::memcpy(out, &words, sizeof words);
}

// Rounds 8h to 8h + 7: C and D rotated for each (word pair r of `rounds` is
// round 8h + r), then one gather a round.
template <std::size_t... R>
[[gnu::always_inline, gnu::target("avx512bitalg")]] inline void Eight(const Words<16>& halves, unsigned h,
                                                                      const __m512i& index, std::uint32_t* k,
                                                                      std::index_sequence<R...>) {
    Words<16> left, right;
    std::memcpy(&left, kCounts.left[h], sizeof left);
    std::memcpy(&right, kCounts.right[h], sizeof right);
    const Pairs rounds = (Pairs)(((halves << left) | (halves >> right)) & 0x0FFFFFFFu);
    (Gather<R>(rounds, index, k + 2 * (8 * h + R)), ...);
}

}  // namespace

__attribute__((target("avx512bitalg"))) void BuildTextScheduleBitalg(const std::uint8_t* key, std::size_t n,
                                                                     Schedule& schedule) noexcept {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < 8 && i < n; ++i) k |= std::uint64_t{key[i]} << (8 * i);
    const std::uint64_t t = Transpose(k);
    const std::uint64_t cd = Pc1<0>(t) | (std::uint64_t{Pc1<1>(t)} << 32);
    const __m512i index = _mm512_load_si512(kGatherIndex.byte);
    const Words<16> halves = (Words<16>)(Pairs{} + cd);
    Eight(halves, 0, index, schedule.k, std::make_index_sequence<8>{});
    Eight(halves, 1, index, schedule.k, std::make_index_sequence<8>{});
}

void BuildTextScheduleAvx512(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept {
    ScheduleOfBytes<16>(key, n, schedule);
}

}  // namespace zorvane::Des::table_des
#endif

// The table rounds on 32-bit halves, for every target: groups of up to eight
// blocks, round by round, so that their lookups overlap.
#include "Des/table_des.hpp"

#include "Des/table_group.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {
namespace {

constexpr std::uint32_t Rotl4(std::uint32_t x) { return (x << 4) | (x >> 28); }

// f(R, K) for R in H form, result in H form: eight lookups by the bytes of
// R ^ K and rotl(R, 4) ^ K', in two chains, one per word: short enough for
// one block, and few live values when several blocks are in flight.
inline std::uint32_t Feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
    const std::uint32_t a = r ^ k0;
    const std::uint32_t b = Rotl4(r) ^ k1;
    std::uint32_t fa = kSp[6][a & 0xFF];
    std::uint32_t fb = kSp[7][b & 0xFF];
    fa ^= kSp[4][(a >> 8) & 0xFF];
    fb ^= kSp[5][(b >> 8) & 0xFF];
    fa ^= kSp[2][(a >> 16) & 0xFF];
    fb ^= kSp[3][(b >> 16) & 0xFF];
    fa ^= kSp[0][a >> 24];
    fb ^= kSp[1][b >> 24];
    return fa ^ fb;
}

// A function of its own for each width, so that the register allocation of
// the wide groups does not reach the narrow ones.
template <std::size_t N, bool kDecrypt>
__attribute__((noinline)) void Group(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t l[N], r[N];
    GroupRounds<N, kDecrypt, Feistel>(k, in, out, l, r);
    // On x86 the caller's stack wipe (kPortableFrame) reaches the halves
    // wherever the compiler kept them; WebAssembly has no such wipe, and the
    // arrays, where they are in memory, are wiped here.
#if defined(__wasm__)
    common::SecureWipeObject(l);
    common::SecureWipeObject(r);
#endif
}

template <bool kDecrypt>
void GroupOf(unsigned width, const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    switch (width) {
        case 8: return Group<8, kDecrypt>(k, in, out);
        case 7: return Group<7, kDecrypt>(k, in, out);
        case 6: return Group<6, kDecrypt>(k, in, out);
        case 5: return Group<5, kDecrypt>(k, in, out);
        case 4: return Group<4, kDecrypt>(k, in, out);
        case 3: return Group<3, kDecrypt>(k, in, out);
        case 2: return Group<2, kDecrypt>(k, in, out);
        case 1: return Group<1, kDecrypt>(k, in, out);
        default: return;
    }
}

}  // namespace

static_assert(kPortableWidth == 8);

void RoundsPortable(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                    std::uint8_t* out) noexcept {
    (decrypt ? GroupOf<true> : GroupOf<false>)(width, schedule.k, in, out);
}

}  // namespace zorvane::Des::table_des

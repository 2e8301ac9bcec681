#include "des_bitslice.hpp"

#include "cpu.hpp"
#include "des_fast_tables.hpp"
#include "inner.hpp"

namespace zorvane::bitslice {
namespace {

struct Places {
    std::uint8_t word[48], bit[48];
};
constexpr Places MakePlaces() {
    Places p{};
    for (unsigned m = 1; m <= 48; ++m) {
        const auto place = des_fast::detail::PlaceOfRoundKeyBit(m);
        p.word[m - 1] = static_cast<std::uint8_t>(place.word);
        p.bit[m - 1] = static_cast<std::uint8_t>(place.bit);
    }
    return p;
}
constexpr Places kPlaces = MakePlaces();

}  // namespace

void MakeKeyBits(const des_fast::Schedule& schedule, bool decrypt, KeyBits& keys) noexcept {
    for (unsigned round = 0; round < 16; ++round) {
        const std::uint32_t* words = schedule.k + 2 * (decrypt ? 15 - round : round);
        for (unsigned m = 0; m < 48; ++m) {
            keys.bit[round][m] = 0u - ((words[kPlaces.word[m]] >> kPlaces.bit[m]) & 1u);
        }
    }
}

std::size_t CryptBlocks(const des_fast::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = cpu::HasAvx2();
    const std::size_t wide = avx2 ? n / kAvx2Blocks * kAvx2Blocks : 0;
    const std::size_t narrow = cpu::HasSse2() ? (n - wide) / kSse2Blocks * kSse2Blocks : 0;
    if (wide + narrow == 0) return 0;
    KeyBits keys;
    MakeKeyBits(schedule, decrypt, keys);
    if (wide > 0) CryptAvx2(keys, in, out, wide);
    if (narrow > 0) CryptSse2(keys, in + 8 * wide, out + 8 * wide, narrow);
    inner::SecureWipeObject(keys);
    return wide + narrow;
#else
    (void)schedule, (void)decrypt, (void)in, (void)out, (void)n;
    return 0;
#endif
}

}  // namespace zorvane::bitslice

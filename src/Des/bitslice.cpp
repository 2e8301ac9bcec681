#include "Des/bitslice.hpp"

#include <cstring>

#include "common/cpu.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::bitslice {
namespace {
// Below this many blocks the table code is faster than a 128-block pass.
constexpr std::size_t kPartialMin = 48;
}  // namespace

std::size_t CryptBlocks(const Des::table_des::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept {
#if ZORVANE_X86
    if (n < kPartialMin || !common::cpu::HasSse2()) return 0;
    const bool avx2 = common::cpu::HasAvx2();
    const auto narrowPass = avx2 ? CryptAvx128 : CryptSse2;
    const std::size_t wide = avx2 ? n / kAvx2Blocks * kAvx2Blocks : 0;
    const std::size_t narrow = (n - wide) / kSse2Blocks * kSse2Blocks;
    const std::size_t rest = n - wide - narrow;
    KeyBits keys;
    MakeKeyBits(schedule, decrypt, keys);
    if (wide > 0) CryptAvx2(keys, in, out, wide);
    if (narrow > 0) narrowPass(keys, in + 8 * wide, out + 8 * wide, narrow);
    std::size_t done = wide + narrow;
    if (rest >= kPartialMin) {
        // The last blocks, padded to a whole pass.
        std::uint8_t group[8 * kSse2Blocks] = {};
        std::memcpy(group, in + 8 * done, 8 * rest);
        narrowPass(keys, group, group, kSse2Blocks);
        std::memcpy(out + 8 * done, group, 8 * rest);
        common::SecureWipeObject(group);
        done = n;
    }
    common::SecureWipeObject(keys);
    return done;
#else
    (void)schedule, (void)decrypt, (void)in, (void)out, (void)n;
    return 0;
#endif
}

}  // namespace zorvane::Des::bitslice

#include "des_bitslice.hpp"

#include "cpu.hpp"
#include "inner.hpp"

namespace zorvane::bitslice {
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
    if (narrow > 0) (avx2 ? CryptAvx128 : CryptSse2)(keys, in + 8 * wide, out + 8 * wide, narrow);
    inner::SecureWipeObject(keys);
    return wide + narrow;
#else
    (void)schedule, (void)decrypt, (void)in, (void)out, (void)n;
    return 0;
#endif
}

}  // namespace zorvane::bitslice

#include "Des/bitslice.hpp"

#include <cstring>

#include "common/cpu.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::bitslice {
namespace {
// Below this many blocks the table code is faster than a 128-block pass.
constexpr std::size_t kPartialMin = 48;

// The passes (other files) keep the state of 128 or 256 blocks in stack
// arrays that they wipe, and the out-of-line round below them spills state
// words (plain text, when decrypting) to slots of its own: their frames reach
// about 4.3 KiB below this one with AVX2, 3.2 KiB with SSE2 (GCC 12, x86-64).
inline void WipePassFrames() noexcept { common::WipeStackBelow<6144>(); }

// The last n - done blocks (fewer than kBlocks), padded to one pass; returns n.
template <std::size_t kBlocks>
std::size_t PaddedPass(void (*pass)(const KeyBits&, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept,
                       const KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t done,
                       std::size_t n) noexcept {
    std::uint8_t group[8 * kBlocks] = {};
    std::memcpy(group, in + 8 * done, 8 * (n - done));
    pass(keys, group, group, kBlocks);
    std::memcpy(out + 8 * done, group, 8 * (n - done));
    common::SecureWipeObject(group);
    return n;
}
}  // namespace

std::size_t CryptBlocks(const Des::table_des::Schedule& schedule, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) noexcept {
#if ZORVANE_X86
    if (n < kPartialMin || !common::cpu::HasSse2()) return 0;
    KeyBits keys;
    std::size_t done = 0;
    if (common::cpu::HasAvx2()) {
        // A 256-bit pass costs about what a 128-bit one does on the CPUs
        // measured, so more than 128 blocks left over take one padded
        // 256-block pass rather than two of 128.
        MakeKeyBitsAvx2(schedule, decrypt, keys);
        done = n / kAvx2Blocks * kAvx2Blocks;
        if (done > 0) CryptAvx2(keys, in, out, done);
        if (n - done > kSse2Blocks) {
            done = PaddedPass<kAvx2Blocks>(CryptAvx2, keys, in, out, done, n);
        } else if (n - done >= kPartialMin) {
            done = PaddedPass<kSse2Blocks>(CryptAvx128, keys, in, out, done, n);
        }
    } else {
        MakeKeyBits(schedule, decrypt, keys);
        done = n / kSse2Blocks * kSse2Blocks;
        if (done > 0) CryptSse2(keys, in, out, done);
        if (n - done >= kPartialMin) done = PaddedPass<kSse2Blocks>(CryptSse2, keys, in, out, done, n);
    }
    common::SecureWipeObject(keys);
    WipePassFrames();
    return done;
#else
    (void)schedule, (void)decrypt, (void)in, (void)out, (void)n;
    return 0;
#endif
}

std::size_t EncryptToHex(const Des::table_des::Schedule& schedule, const std::uint8_t* in, char* hex,
                         std::size_t n) noexcept {
#if ZORVANE_X86
    // Whole 256-block passes, and a 128-block pass when fewer than 48 blocks
    // would be left after it (more take one padded 256-block pass in
    // CryptBlocks, which is cheaper than two passes).
    const std::size_t rest = n % kAvx2Blocks;
    const bool narrow = rest >= kSse2Blocks && rest < kSse2Blocks + kPartialMin;
    const std::size_t whole = n / kAvx2Blocks * kAvx2Blocks + (narrow ? kSse2Blocks : 0);
    if (whole == 0 || !common::cpu::HasAvx2()) return 0;
    KeyBits keys;
    MakeKeyBitsAvx2(schedule, false, keys);
    EncryptToHexAvx2(keys, in, hex, whole);
    common::SecureWipeObject(keys);
    WipePassFrames();
    return whole;
#else
    (void)schedule, (void)in, (void)hex, (void)n;
    return 0;
#endif
}

}  // namespace zorvane::Des::bitslice

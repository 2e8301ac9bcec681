#include "Des/table_des.hpp"

#include <cstring>

#include "common/cpu.hpp"
#include "Des/bitslice.hpp"
#include "Des/table_des_tables.hpp"
#include "common/bytes.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {
namespace {

constexpr std::uint32_t Rotl4(std::uint32_t x) { return (x << 4) | (x >> 28); }

// f(R, K) for R in H form, result in H form: eight lookups by the bytes of
// R ^ K and rotl(R, 4) ^ K'.
inline std::uint32_t Feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
    std::uint32_t a = r ^ k0;
    std::uint32_t b = Rotl4(r) ^ k1;
#if defined(__x86_64__) && defined(__GNUC__)
    // Compilers take two or three instructions to get each byte out as an
    // index; the byte registers of rax..rdx give bytes 0 and 1 directly and
    // bytes 2 and 3 after one shift: 18 instructions instead of about 30.
    // One sum per word keeps the chain of XORs four deep, not eight. The
    // tables are constant, so the asm only reads memory never written.
    static_assert(sizeof kSp == 8 * 1024 && sizeof kSp[0] == 1024, "the offsets below are 1024 * box");
    std::uint32_t f, g;
    std::uint64_t i;
    __asm__(
        "movzbl %b[a], %k[i]\n\t"
        "movl 6144(%[t],%[i],4), %[f]\n\t"
        "movzbl %h[a], %k[i]\n\t"
        "xorl 4096(%[t],%[i],4), %[f]\n\t"
        "shrl $16, %[a]\n\t"
        "movzbl %b[a], %k[i]\n\t"
        "xorl 2048(%[t],%[i],4), %[f]\n\t"
        "movzbl %h[a], %k[i]\n\t"
        "xorl (%[t],%[i],4), %[f]\n\t"
        "movzbl %b[b], %k[i]\n\t"
        "movl 7168(%[t],%[i],4), %[g]\n\t"
        "movzbl %h[b], %k[i]\n\t"
        "xorl 5120(%[t],%[i],4), %[g]\n\t"
        "shrl $16, %[b]\n\t"
        "movzbl %b[b], %k[i]\n\t"
        "xorl 3072(%[t],%[i],4), %[g]\n\t"
        "movzbl %h[b], %k[i]\n\t"
        "xorl 1024(%[t],%[i],4), %[g]"
        : [f] "=&r"(f), [g] "=&r"(g), [i] "=&Q"(i), [a] "+Q"(a), [b] "+Q"(b)
        : [t] "r"(kSp.data())
        : "cc");
    return f ^ g;
#else
    // Two chains, one per word: short enough for one block, and few live
    // values when several blocks are in flight.
    std::uint32_t fa = kSp[6][a & 0xFF];
    std::uint32_t fb = kSp[7][b & 0xFF];
    fa ^= kSp[4][(a >> 8) & 0xFF];
    fb ^= kSp[5][(b >> 8) & 0xFF];
    fa ^= kSp[2][(a >> 16) & 0xFF];
    fb ^= kSp[3][(b >> 16) & 0xFF];
    fa ^= kSp[0][a >> 24];
    fb ^= kSp[1][b >> 24];
    return fa ^ fb;
#endif
}

// N independent blocks, round by round, so their lookups overlap.
template <std::size_t N, bool kDecrypt>
inline void CryptGroup(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t l[N], r[N];
    for (std::size_t b = 0; b < N; ++b) {
        const Halves h = InitialPermutation(common::load64_be(in + 8 * b));
        l[b] = h.l;
        r[b] = h.r;
    }
    for (int round = 0; round < 16; round += 2) {
        const std::uint32_t* ka = k + 2 * (kDecrypt ? 15 - round : round);
        const std::uint32_t* kb = k + 2 * (kDecrypt ? 14 - round : round + 1);
        for (std::size_t b = 0; b < N; ++b) l[b] ^= Feistel(r[b], ka[0], ka[1]);
        for (std::size_t b = 0; b < N; ++b) r[b] ^= Feistel(l[b], kb[0], kb[1]);
    }
    // The output of the last round is R16 L16.
    for (std::size_t b = 0; b < N; ++b) {
        common::store64_be(out + 8 * b, FinalPermutation(r[b], l[b]));
    }
    common::SecureWipeObject(l);
    common::SecureWipeObject(r);
}

template <bool kDecrypt>
void CryptTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    // Eight in flight measured best: enough independent lookups to fill the
    // load ports while one block waits on its chain.
    constexpr std::size_t kGroup = 8;
    for (; n >= kGroup; n -= kGroup, in += 8 * kGroup, out += 8 * kGroup) {
        CryptGroup<kGroup, kDecrypt>(s.k, in, out);
    }
    switch (n) {
        case 7: CryptGroup<7, kDecrypt>(s.k, in, out); break;
        case 6: CryptGroup<6, kDecrypt>(s.k, in, out); break;
        case 5: CryptGroup<5, kDecrypt>(s.k, in, out); break;
        case 4: CryptGroup<4, kDecrypt>(s.k, in, out); break;
        case 3: CryptGroup<3, kDecrypt>(s.k, in, out); break;
        case 2: CryptGroup<2, kDecrypt>(s.k, in, out); break;
        case 1: CryptGroup<1, kDecrypt>(s.k, in, out); break;
        default: break;
    }
}

}  // namespace

void WipeSchedule(Schedule& schedule) noexcept { common::SecureWipeObject(schedule); }

void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept {
#if ZORVANE_X86
    if (common::cpu::HasAvx2()) {
        Des::bitslice::BuildScheduleAvx2(key, schedule);
        return;
    }
#endif
    BuildSchedulePortable(key, schedule);
}

void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept {
    // Eight table rows ORed together, 128 bits at a time.
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr unsigned kLanes = 32 / 4;
    Lanes acc[kLanes] = {};
    for (unsigned c = 0; c < 8; ++c) {
        const std::uint32_t* row = kSchedule[c][key[c] >> 1].data();
        for (unsigned i = 0; i < kLanes; ++i) {
            Lanes part;
            std::memcpy(&part, row + 4 * i, sizeof part);
            acc[i] |= part;
        }
    }
    // The accumulators live in registers; the schedule is the only copy.
    std::memcpy(schedule.k, acc, sizeof acc);
}

void BuildTextSchedule(std::string_view key, Schedule& schedule) noexcept {
    std::uint8_t block[8] = {};
    if (!key.empty()) std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
    BuildSchedule(block, schedule);
    common::SecureWipeObject(block);
}

void EncryptBlocksTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept {
    CryptTable<false>(s, in, out, n);
}

void DecryptBlocksTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept {
    CryptTable<true>(s, in, out, n);
}

void EncryptBlocks(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    const std::size_t done = Des::bitslice::CryptBlocks(s, false, in, out, n);
    CryptTable<false>(s, in + 8 * done, out + 8 * done, n - done);
}

void DecryptBlocks(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    const std::size_t done = Des::bitslice::CryptBlocks(s, true, in, out, n);
    CryptTable<true>(s, in + 8 * done, out + 8 * done, n - done);
}

}  // namespace zorvane::Des::table_des

#include "des_fast.hpp"

#include <cstring>

#include "des_bitslice.hpp"
#include "des_fast_tables.hpp"
#include "inner.hpp"

namespace zorvane::des_fast {
namespace {

constexpr std::uint32_t Rotl4(std::uint32_t x) { return (x << 4) | (x >> 28); }

// Table entry at a byte offset (a multiple of 4 below 256): the round keys
// and the masks give offsets, not indexes, which saves a shift per lookup.
inline std::uint32_t Sp(unsigned box, std::uint32_t offset) {
    return *reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const unsigned char*>(kSp[box].data()) + offset);
}

// f(R, K) for R in H form, result in H form.
inline std::uint32_t Feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
    const std::uint32_t a = (r & 0xFCFCFCFC) ^ k0;
    const std::uint32_t b = (Rotl4(r) & 0xFCFCFCFC) ^ k1;
    // Grouped as a tree: the eight lookups are independent.
    return ((Sp(0, a >> 24) ^ Sp(2, (a >> 16) & 0xFF)) ^ (Sp(4, (a >> 8) & 0xFF) ^ Sp(6, a & 0xFF))) ^
           ((Sp(1, b >> 24) ^ Sp(3, (b >> 16) & 0xFF)) ^ (Sp(5, (b >> 8) & 0xFF) ^ Sp(7, b & 0xFF)));
}

// N independent blocks, round by round, so their lookups overlap.
template <std::size_t N, bool kDecrypt>
inline void CryptGroup(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t l[N], r[N];
    for (std::size_t b = 0; b < N; ++b) {
        const std::uint8_t* p = in + 8 * b;
        const std::uint64_t x = kIp[0][p[0]] | kIp[1][p[1]] | kIp[2][p[2]] | kIp[3][p[3]] |
                                kIp[4][p[4]] | kIp[5][p[5]] | kIp[6][p[6]] | kIp[7][p[7]];
        l[b] = static_cast<std::uint32_t>(x >> 32);
        r[b] = static_cast<std::uint32_t>(x);
    }
    for (int round = 0; round < 16; round += 2) {
        const std::uint32_t* ka = k + 2 * (kDecrypt ? 15 - round : round);
        const std::uint32_t* kb = k + 2 * (kDecrypt ? 14 - round : round + 1);
        for (std::size_t b = 0; b < N; ++b) l[b] ^= Feistel(r[b], ka[0], ka[1]);
        for (std::size_t b = 0; b < N; ++b) r[b] ^= Feistel(l[b], kb[0], kb[1]);
    }
    // The output of the last round is R16 L16.
    for (std::size_t b = 0; b < N; ++b) {
        const std::uint32_t hi = r[b], lo = l[b];
        const std::uint64_t y = kFp[0][hi >> 24] | kFp[1][(hi >> 16) & 0xFF] | kFp[2][(hi >> 8) & 0xFF] |
                                kFp[3][hi & 0xFF] | kFp[4][lo >> 24] | kFp[5][(lo >> 16) & 0xFF] |
                                kFp[6][(lo >> 8) & 0xFF] | kFp[7][lo & 0xFF];
        inner::store64_be(out + 8 * b, y);
    }
    inner::SecureWipeObject(l);
    inner::SecureWipeObject(r);
}

template <bool kDecrypt>
void CryptTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    constexpr std::size_t kGroup = 4;
    for (; n >= kGroup; n -= kGroup, in += 8 * kGroup, out += 8 * kGroup) {
        CryptGroup<kGroup, kDecrypt>(s.k, in, out);
    }
    switch (n) {
        case 3: CryptGroup<3, kDecrypt>(s.k, in, out); break;
        case 2: CryptGroup<2, kDecrypt>(s.k, in, out); break;
        case 1: CryptGroup<1, kDecrypt>(s.k, in, out); break;
        default: break;
    }
}

}  // namespace

void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept {
    // Sixteen table rows ORed together, 128 bits at a time.
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr unsigned kLanes = 32 / 4;
    Lanes acc[kLanes] = {};
    for (unsigned c = 0; c < 16; ++c) {
        const unsigned v = c % 2 == 0 ? key[c / 2] >> 4 : key[c / 2] & 0x0F;
        const std::uint32_t* row = kSchedule[c][v].data();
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
    inner::SecureWipeObject(block);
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
    const std::size_t done = bitslice::CryptBlocks(s, false, in, out, n);
    CryptTable<false>(s, in + 8 * done, out + 8 * done, n - done);
}

void DecryptBlocks(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    const std::size_t done = bitslice::CryptBlocks(s, true, in, out, n);
    CryptTable<true>(s, in + 8 * done, out + 8 * done, n - done);
}

}  // namespace zorvane::des_fast

#include "Des/table_des.hpp"

#include <cstring>

#include "common/cpu.hpp"
#include "Des/bitslice.hpp"
#include "Des/table_des_tables.hpp"
#include "common/bytes.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The rounds spill halves and round keys to slots of the compiler's own.
// CryptRun and, below it, CryptFew, CryptFour or CryptGroup reach about 250
// bytes deep (with the red zone): 512 bytes wiped below the caller cover them.
inline void WipeFramesBelow() noexcept { common::WipeStackBelow<512>(); }
#endif

// ---- The round on 32-bit halves --------------------------------------------
// On every target; on x86-64 it is kept for eight blocks at a time, where it
// measured faster than the wide form.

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

// N independent blocks, round by round, so that their lookups overlap.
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

#if defined(__x86_64__) && defined(__GNUC__)

// ---- x86-64: the round on wide words ----------------------------------------
// Both halves are held in wide form (table_des_tables.hpp), so a round is
// one XOR with the round's key word, eight byte indexes, eight lookups in
// kSp64 and their sum: no rotation, no masking. The byte registers of
// rax..rdx give bytes 0 and 1 of a word without a shift, and the word
// shifted by 16, 32 and 48 gives the other six: with BMI2 each shifted copy
// is one rorx, which keeps its source; without, a move and a shift. The
// tables are constant, so the asm only reads memory that is never written.
//
// Two forms of the round. One or two blocks are bound by the chain of 16
// rounds: the latency form carries X = R ^ K (the indexes of the coming
// round) instead of R, and computes the next X as (L ^ K') ^ f, where L ^ K'
// is ready before f is, in a tree of XORs three deep; R itself is X ^ K,
// which nothing waits for. Four blocks in flight are bound by the number of
// operations: the throughput form adds the eight lookups to L one after the
// other, with the fewest operations and registers.

inline std::uint64_t RoundKey(const Schedule& s, int round) {
    std::uint64_t k;  // words 2 * round (low) and 2 * round + 1: little-endian
    std::memcpy(&k, s.k + 2 * round, sizeof k);
    return k;
}

static_assert(sizeof kSp64 == 8 * 2048 && sizeof kSp64[0] == 2048, "the asm offsets are 2048 * byte");

#define ZORVANE_SHIFTED_COPIES_BMI2 \
    "rorxq $16, %[x], %[t1]\n\t"    \
    "rorxq $32, %[x], %[t2]\n\t"    \
    "rorxq $48, %[x], %[t3]\n\t"
#define ZORVANE_SHIFTED_COPIES   \
    "movq %[x], %[t1]\n\t"       \
    "shrq $16, %[t1]\n\t"        \
    "movq %[x], %[t2]\n\t"       \
    "shrq $32, %[t2]\n\t"        \
    "movq %[x], %[t3]\n\t"       \
    "shrq $48, %[t3]\n\t"
// The index registers: any for a low byte, a legacy one (no REX prefix) for
// a high byte.
#define ZORVANE_INDEXES(w)       \
    "movzbl %b[" w "], %k[i]\n\t" \
    "movzbl %h[" w "], %k[j]\n\t"
#define ZORVANE_TREE_SUM                     \
    ZORVANE_INDEXES("x")                     \
    "xorq (%[t],%[i],8), %[acc]\n\t"         \
    "xorq 2048(%[t],%[j],8), %[acc]\n\t"     \
    ZORVANE_INDEXES("t1")                    \
    "movq 4096(%[t],%[i],8), %[t1]\n\t"      \
    "xorq 6144(%[t],%[j],8), %[t1]\n\t"      \
    ZORVANE_INDEXES("t2")                    \
    "movq 8192(%[t],%[i],8), %[t2]\n\t"      \
    "xorq 10240(%[t],%[j],8), %[t2]\n\t"     \
    ZORVANE_INDEXES("t3")                    \
    "movq 12288(%[t],%[i],8), %[t3]\n\t"     \
    "xorq 14336(%[t],%[j],8), %[t3]\n\t"     \
    "xorq %[t1], %[acc]\n\t"                 \
    "xorq %[t3], %[t2]\n\t"                  \
    "xorq %[t2], %[acc]"
#define ZORVANE_CHAIN_SUM                    \
    ZORVANE_INDEXES("x")                     \
    "xorq (%[t],%[i],8), %[acc]\n\t"         \
    "xorq 2048(%[t],%[j],8), %[acc]\n\t"     \
    ZORVANE_INDEXES("t1")                    \
    "xorq 4096(%[t],%[i],8), %[acc]\n\t"     \
    "xorq 6144(%[t],%[j],8), %[acc]\n\t"     \
    ZORVANE_INDEXES("t2")                    \
    "xorq 8192(%[t],%[i],8), %[acc]\n\t"     \
    "xorq 10240(%[t],%[j],8), %[acc]\n\t"    \
    ZORVANE_INDEXES("t3")                    \
    "xorq 12288(%[t],%[i],8), %[acc]\n\t"    \
    "xorq 14336(%[t],%[j],8), %[acc]"
#define ZORVANE_COMMON_OPERANDS \
    [acc] "+r"(acc), [t1] "=&Q"(t1), [t2] "=&Q"(t2), [t3] "=&Q"(t3), [i] "=&r"(i), [j] "=&S"(j)

// acc ^ f(x), f in wide form, in the tree of XORs three deep; x becomes
// x ^ k (R, once the indexes are out), so that no copy of x stays live. Each
// shifted copy, once its two indexes are out, holds a partial sum: with
// fewer registers, two blocks fit without spills.
template <bool kBmi2>
inline std::uint64_t AddFTree(std::uint64_t& x, std::uint64_t k, std::uint64_t acc) {
    std::uint64_t t1, t2, t3, i, j;
    if constexpr (kBmi2) {
        __asm__(ZORVANE_SHIFTED_COPIES_BMI2 ZORVANE_TREE_SUM "\n\txorq %[k], %[x]"
                : ZORVANE_COMMON_OPERANDS, [x] "+Q"(x)
                : [k] "rm"(k), [t] "r"(kSp64.data())
                : "cc");
    } else {
        __asm__(ZORVANE_SHIFTED_COPIES ZORVANE_TREE_SUM "\n\txorq %[k], %[x]"
                : ZORVANE_COMMON_OPERANDS, [x] "+Q"(x)
                : [k] "rm"(k), [t] "r"(kSp64.data())
                : "cc");
    }
    return acc;
}

// acc ^ f(x) in one chain of XORs.
template <bool kBmi2>
inline std::uint64_t AddFChain(std::uint64_t x, std::uint64_t acc) {
    std::uint64_t t1, t2, t3, i, j;
    if constexpr (kBmi2) {
        __asm__(ZORVANE_SHIFTED_COPIES_BMI2 ZORVANE_CHAIN_SUM
                : ZORVANE_COMMON_OPERANDS
                : [x] "Q"(x), [t] "r"(kSp64.data())
                : "cc");
    } else {
        __asm__(ZORVANE_SHIFTED_COPIES ZORVANE_CHAIN_SUM
                : ZORVANE_COMMON_OPERANDS
                : [x] "Q"(x), [t] "r"(kSp64.data())
                : "cc");
    }
    return acc;
}

#undef ZORVANE_SHIFTED_COPIES_BMI2
#undef ZORVANE_SHIFTED_COPIES
#undef ZORVANE_INDEXES
#undef ZORVANE_TREE_SUM
#undef ZORVANE_CHAIN_SUM
#undef ZORVANE_COMMON_OPERANDS

template <bool kDecrypt>
inline std::uint64_t Key(const Schedule& s, int round) {
    return RoundKey(s, kDecrypt ? 15 - round : round);
}

template <std::size_t N>
inline void Load(const std::uint8_t* in, std::uint64_t (&l)[N], std::uint64_t (&r)[N]) {
    for (std::size_t b = 0; b < N; ++b) {
        const Halves h = InitialPermutation(common::load64_be(in + 8 * b));
        l[b] = Wide(h.l);
        r[b] = Wide(h.r);
    }
}

// The output of the last round is R16 L16.
template <std::size_t N>
inline void Store(const std::uint64_t (&r16)[N], const std::uint64_t (&l16)[N], std::uint8_t* out) {
    for (std::size_t b = 0; b < N; ++b) {
        common::store64_be(out + 8 * b, FinalPermutation(static_cast<std::uint32_t>(r16[b]),
                                                         static_cast<std::uint32_t>(l16[b])));
    }
}

// One or two blocks, in the latency form. Unrolled, so that the halves stay
// in registers; a function of its own, so that the register allocation of
// the other forms does not reach it.
template <std::size_t N, bool kDecrypt, bool kBmi2>
__attribute__((noinline)) void CryptFew(const Schedule& s, const std::uint8_t* in, std::uint8_t* out) {
    std::uint64_t l[N], x[N];
    Load(in, l, x);
    for (std::size_t b = 0; b < N; ++b) x[b] ^= Key<kDecrypt>(s, 0);
#pragma GCC unroll 15
    for (int round = 0; round < 15; ++round) {
        const std::uint64_t k = Key<kDecrypt>(s, round), next = Key<kDecrypt>(s, round + 1);
#pragma GCC unroll 2
        for (std::size_t b = 0; b < N; ++b) {
            const std::uint64_t acc = AddFTree<kBmi2>(x[b], k, l[b] ^ next);
            l[b] = x[b];  // R ^ K ^ K = R
            x[b] = acc;
        }
    }
    // R16 = L15 ^ f, L16 = R15.
    const std::uint64_t k = Key<kDecrypt>(s, 15);
    for (std::size_t b = 0; b < N; ++b) {
        const std::uint64_t acc = AddFTree<kBmi2>(x[b], k, l[b]);
        l[b] = x[b];
        x[b] = acc;
    }
    Store(x, l, out);
    common::SecureWipeObject(l);
    common::SecureWipeObject(x);
}

// Four blocks, in the throughput form.
template <bool kDecrypt, bool kBmi2>
__attribute__((noinline)) void CryptFour(const Schedule& s, const std::uint8_t* in, std::uint8_t* out) {
    constexpr std::size_t N = 4;
    std::uint64_t l[N], r[N];
    Load(in, l, r);
#pragma GCC unroll 8
    for (int round = 0; round < 16; round += 2) {
        const std::uint64_t k = Key<kDecrypt>(s, round), k2 = Key<kDecrypt>(s, round + 1);
#pragma GCC unroll 4
        for (std::size_t b = 0; b < N; ++b) l[b] = AddFChain<kBmi2>(r[b] ^ k, l[b]);
#pragma GCC unroll 4
        for (std::size_t b = 0; b < N; ++b) r[b] = AddFChain<kBmi2>(l[b] ^ k2, r[b]);
    }
    Store(r, l, out);
    common::SecureWipeObject(l);
    common::SecureWipeObject(r);
}

template <bool kDecrypt, bool kBmi2>
__attribute__((noinline)) void CryptRun(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    for (; n >= 8; n -= 8, in += 64, out += 64) CryptGroup<8, kDecrypt>(s.k, in, out);
    if (n >= 4) {
        CryptFour<kDecrypt, kBmi2>(s, in, out);
        n -= 4, in += 32, out += 32;
    }
    if (n >= 2) {
        CryptFew<2, kDecrypt, kBmi2>(s, in, out);
        n -= 2, in += 16, out += 16;
    }
    if (n == 1) CryptFew<1, kDecrypt, kBmi2>(s, in, out);
}

template <bool kDecrypt>
void CryptTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    if (common::cpu::HasBmi2()) {
        CryptRun<kDecrypt, true>(s, in, out, n);
    } else {
        CryptRun<kDecrypt, false>(s, in, out, n);
    }
    WipeFramesBelow();
}

#else

template <bool kDecrypt>
void CryptTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    // Eight in flight: enough independent lookups to fill the load ports
    // while one block waits on its chain.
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

#endif

// The schedule of a key whose first n bytes (n <= 8) are `key` and whose
// other bytes are zero: the rows of its bytes ORed together, 128 bits at a
// time (on x86-64 as fast as 256 bits at a time).
inline void OrRows(const std::uint8_t* key, std::size_t n, Schedule& schedule) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr unsigned kLanes = 32 / 4;
    Lanes acc[kLanes] = {};
    // All eight rows, a byte past the key taken as zero (row 0 is zeros):
    // a loop of fixed length keeps the sums in registers.
#pragma GCC unroll 8
    for (std::size_t c = 0; c < 8; ++c) {
        const std::uint8_t byte = c < n ? key[c] : 0;
        const std::uint32_t* row = kSchedule[c][byte >> 1].data();
        for (unsigned i = 0; i < kLanes; ++i) {
            Lanes part;
            std::memcpy(&part, row + 4 * i, sizeof part);
            acc[i] |= part;
        }
    }
    // The accumulators live in registers; the schedule is the only copy.
    std::memcpy(schedule.k, acc, sizeof acc);
}

}  // namespace

void WipeSchedule(Schedule& schedule) noexcept { common::SecureWipeObject(schedule); }

void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept {
#if ZORVANE_X86
    // On 32-bit x86 the 128-bit sums are not vector code unless the CPU's
    // AVX2 is asked for (no SSE2 is assumed there).
    if (common::cpu::HasAvx2()) {
        // Its four accumulators stay in registers: no frame to wipe.
        Des::bitslice::BuildScheduleAvx2(key, schedule);
        return;
    }
#endif
    OrRows(key, 8, schedule);
}

void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept {
    OrRows(key, 8, schedule);
}

void BuildTextSchedule(std::string_view key, Schedule& schedule) noexcept {
    const std::size_t n = key.size() < 8 ? key.size() : 8;
#if ZORVANE_X86
    if (common::cpu::HasAvx2()) {
        std::uint8_t block[8] = {};
        if (n > 0) std::memcpy(block, key.data(), n);
        Des::bitslice::BuildScheduleAvx2(block, schedule);
        common::SecureWipeObject(block);
        return;
    }
#endif
    // The key is read where it lies, with no copy to wipe.
    OrRows(reinterpret_cast<const std::uint8_t*>(key.data()), n, schedule);
}

void EncryptBlocksTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept {
    CryptTable<false>(s, in, out, n);
}

void DecryptBlocksTable(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t n) noexcept {
    CryptTable<true>(s, in, out, n);
}

void CryptBlocksTableBaseline(const Schedule& s, bool decrypt, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t n) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    (decrypt ? CryptRun<true, false> : CryptRun<false, false>)(s, in, out, n);
    WipeFramesBelow();
#else
    (decrypt ? CryptTable<true> : CryptTable<false>)(s, in, out, n);
#endif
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

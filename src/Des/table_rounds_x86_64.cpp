// The table rounds on x86-64, in assembly: both halves are held in wide form
// (Des/table_des_tables.hpp), so a round is one XOR with the round's key
// word, eight byte indexes, eight lookups in kSp64 and their sum: no
// rotation, no masking. Built only for x86-64 (src/CMakeLists.txt).
//
// The byte registers of rax..rdx give bytes 0 and 1 of a word without a
// shift, and the word shifted by 16, 32 and 48 gives the other six: with
// BMI2 each shifted copy is one rorx, which keeps its source; without, a
// move and a shift. The tables are constant, so the asm only reads memory
// that is never written.
//
// A block's sixteen rounds are one chain of lookups; the form below keeps
// that chain short. It carries X = R ^ K (the indexes of the coming round)
// instead of R, and computes the next X as (L ^ K') ^ f, where L ^ K' is
// ready before f is, in a tree of XORs three deep; R itself is X ^ K, which
// nothing waits for. Up to four blocks are interleaved round by round, and
// the CPU overlaps their chains. For up to three blocks every value stays in
// a register: nothing of a block or a round key is spilled, so no stack is
// left to wipe. Four need one register more than there are, and spill a few
// values to the red zone below their frame (kX86_64Frame).
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "Des/table_group.hpp"
#include "common/bytes.hpp"

namespace zorvane::Des::table_des {
namespace {

static_assert(sizeof kSp64 == 8 * 2048 && sizeof kSp64[0] == 2048, "the asm offsets are 2048 * byte");

// A copy of x shifted right by n bits, into c.
#define ZORVANE_COPY_BMI2(n) "rorxq $" #n ", %[x], %[c]\n\t"
#define ZORVANE_COPY(n) "movq %[x], %[c]\n\tshrq $" #n ", %[c]\n\t"
// The two lookups of the low bytes of c, summed into r; c is the second
// index, once its first byte is out, so a copy costs one register.
#define ZORVANE_PAIR(offset, r)          \
    "movzbl %b[c], %k[" r "]\n\t"        \
    "movzbl %h[c], %k[c]\n\t"            \
    "movq " #offset "(%[t],%[" r "],8), %[" r "]\n\t" \
    "xorq " #offset "+2048(%[t],%[c],8), %[" r "]\n\t"
// f of x added to acc in a tree of XORs three deep, with L ^ K' (ready
// before f is) at its root.
#define ZORVANE_ROUND(COPY)              \
    "movzbl %b[x], %k[i]\n\t"            \
    "movzbl %h[x], %k[j]\n\t"            \
    "xorq %[next], %[acc]\n\t"           \
    "xorq (%[t],%[i],8), %[acc]\n\t"     \
    "xorq 2048(%[t],%[j],8), %[acc]\n\t" \
    COPY(16) ZORVANE_PAIR(4096, "i")     \
    COPY(32) ZORVANE_PAIR(8192, "j")     \
    "xorq %[i], %[acc]\n\t"              \
    COPY(48) ZORVANE_PAIR(12288, "i")    \
    "xorq %[i], %[j]\n\t"                \
    "xorq %[j], %[acc]\n\t"              \
    "xorq %[k], %[x]"

// One round of one block: l becomes l ^ next ^ f(x), f in wide form, and x
// becomes x ^ k (R, once the indexes are out), so that no copy of x stays
// live. The round keys are read from memory where they are needed: no
// register holds them between rounds. Three scratch registers a block, so
// that four blocks fit in the sixteen with the table and the schedule.
template <bool kBmi2>
inline void Round(std::uint64_t& l, std::uint64_t& x, const std::uint64_t& k, const std::uint64_t& next) {
    std::uint64_t c, i, j;
    if constexpr (kBmi2) {
        __asm__(ZORVANE_ROUND(ZORVANE_COPY_BMI2)
                : [acc] "+r"(l), [c] "=&Q"(c), [i] "=&r"(i), [j] "=&Q"(j), [x] "+Q"(x)
                : [k] "m"(k), [next] "m"(next), [t] "r"(kSp64.data())
                : "cc");
    } else {
        __asm__(ZORVANE_ROUND(ZORVANE_COPY)
                : [acc] "+r"(l), [c] "=&Q"(c), [i] "=&r"(i), [j] "=&Q"(j), [x] "+Q"(x)
                : [k] "m"(k), [next] "m"(next), [t] "r"(kSp64.data())
                : "cc");
    }
}

#undef ZORVANE_COPY_BMI2
#undef ZORVANE_COPY
#undef ZORVANE_PAIR
#undef ZORVANE_ROUND

// Words 2 * round (low) and 2 * round + 1 of the schedule, as the round's
// key in wide form.
template <bool kDecrypt>
inline const std::uint64_t& Key(const Schedule& s, int round) {
    return *reinterpret_cast<const std::uint64_t*>(s.k + 2 * (kDecrypt ? 15 - round : round));
}

// No key at all, for the last round, whose L needs none.
constexpr std::uint64_t kNoKey = 0;

// 16 uppercase hex digits of a block (the big-endian value), high nibble first.
inline void StoreHex(std::uint64_t block, char* hex) {
    const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(block)));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), low), _mm_and_si128(bytes, low));
    // '0' + n, and 7 more for the letters.
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex), _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters));
}

// N blocks side by side, in registers. With kHex, `out` takes the result as
// hex. Unrolled, so that the halves stay in registers; a function of its
// own for each width, so that the register allocation of one does not reach
// the others.
template <std::size_t N, bool kDecrypt, bool kBmi2, bool kHex>
__attribute__((noinline)) void Group(const Schedule& s, const std::uint8_t* in, std::size_t bytes, void* out) {
    std::uint64_t l[N], x[N];
    for (std::size_t b = 0; b < N; ++b) {
        // The last block may be partial: zero-padded in registers.
        const std::uint64_t block =
            b + 1 < N || bytes == 8 * N ? common::load64_be(in + 8 * b) : common::load64_be_partial(in + 8 * b, bytes - 8 * b);
        const Halves h = InitialPermutation(block);
        l[b] = Wide(h.l);
        x[b] = Wide(h.r) ^ Key<kDecrypt>(s, 0);
    }
    // Each round leaves L ^ K' ^ f in l, which is the next X; x is then R.
#pragma GCC unroll 16
    for (int round = 0; round < 16; ++round) {
        const std::uint64_t& next = round < 15 ? Key<kDecrypt>(s, round + 1) : kNoKey;
#pragma GCC unroll 4
        for (std::size_t b = 0; b < N; ++b) {
            Round<kBmi2>(l[b], x[b], Key<kDecrypt>(s, round), next);
            std::swap(l[b], x[b]);
        }
    }
    // After the swap of the last round, x is R16 and l is R15 = L16; the
    // output of the last round is R16 L16.
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        const std::uint64_t block = FinalPermutation(static_cast<std::uint32_t>(x[b]), static_cast<std::uint32_t>(l[b]));
        if constexpr (kHex) {
            StoreHex(block, static_cast<char*>(out) + 16 * b);
        } else {
            common::store64_be(static_cast<std::uint8_t*>(out) + 8 * b, block);
        }
    }
}

template <bool kDecrypt, bool kBmi2, bool kHex>
void GroupOf(unsigned width, const Schedule& s, const std::uint8_t* in, std::size_t bytes, void* out) {
    switch (width) {
        case 4: return Group<4, kDecrypt, kBmi2, kHex>(s, in, bytes, out);
        case 3: return Group<3, kDecrypt, kBmi2, kHex>(s, in, bytes, out);
        case 2: return Group<2, kDecrypt, kBmi2, kHex>(s, in, bytes, out);
        case 1: return Group<1, kDecrypt, kBmi2, kHex>(s, in, bytes, out);
        default: return;
    }
}

// ---- Eight blocks on 32-bit halves ------------------------------------------
// The groups of eight (Des/blocks.cpp) are bound by the number of
// operations, not by a chain: the portable rounds' data flow, 32-bit halves
// in H form, with f's eight indexes taken from the byte registers: bytes 0
// and 1 of a word without a shift, 2 and 3 after one. 18 instructions for f
// where the compiler takes about 30. One sum per word keeps each chain of
// XORs four deep.
static_assert(sizeof kSp == 8 * 1024 && sizeof kSp[0] == 1024, "the asm offsets are 1024 * box");

inline std::uint32_t FeistelBytes(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
    std::uint32_t a = r ^ k0;
    std::uint32_t b = ((r << 4) | (r >> 28)) ^ k1;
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
}

// The halves left on the stack are within the caller's wipe (kPortableFrame).
template <bool kDecrypt>
__attribute__((noinline)) void Eight(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t l[8], r[8];
    GroupRounds<8, kDecrypt, FeistelBytes>(k, in, out, l, r);
}

}  // namespace

static_assert(kX86_64Width == 4);

void RoundsX86_64(const Schedule& schedule, bool decrypt, bool bmi2, unsigned width, const std::uint8_t* in,
                  std::uint8_t* out) noexcept {
    if (bmi2) {
        (decrypt ? GroupOf<true, true, false> : GroupOf<false, true, false>)(width, schedule, in, 8 * width, out);
    } else {
        (decrypt ? GroupOf<true, false, false> : GroupOf<false, false, false>)(width, schedule, in, 8 * width, out);
    }
}

void EncryptToHexX86_64(const Schedule& schedule, bool bmi2, unsigned width, const std::uint8_t* in,
                        std::size_t bytes, char* hex) noexcept {
    (bmi2 ? GroupOf<false, true, true> : GroupOf<false, false, true>)(width, schedule, in, bytes, hex);
}

void RoundsEightX86_64(const Schedule& schedule, bool decrypt, const std::uint8_t* in, std::uint8_t* out) noexcept {
    (decrypt ? Eight<true> : Eight<false>)(schedule.k, in, out);
}

}  // namespace zorvane::Des::table_des
#endif

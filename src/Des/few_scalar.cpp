// The rounds for a few blocks, for every target: no load from an address
// and no branch that a key or a text decides. f(R, K) takes each S-box's
// six-bit group from the half XOR the key (Des/table_des_tables.hpp) and
// reads each of the 32 output bits from a truth table held as an immediate
// constant: rotated right by the group, the constant has that bit where P
// puts it, so a bit is a rotation by a variable count, an AND and an OR.
// On x86-64 with BMI1 a bit is one bit field extraction instead (below).
// Several blocks go side by side, round by round, so that their chains
// overlap.
#include <array>
#include <bit>
#include <utility>

#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "common/bytes.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {
namespace {

// 64-bit registers (x86-64, and WebAssembly, whose i64.rotr is one
// instruction): the round's eight groups in one wide word.
#if defined(__x86_64__) || defined(__wasm__) || defined(__aarch64__)
#define ZORVANE_WIDE_ROUNDS 1
#else
#define ZORVANE_WIDE_ROUNDS 0
#endif

#if ZORVANE_WIDE_ROUNDS

template <std::size_t I>
constexpr std::uint64_t kRotated = std::rotl(kSboxBits[I].bits, static_cast<int>(kSboxBits[I].place));

// The output bit I of f for the group in bits `shift`.. of w: the rotation
// takes the count modulo 64, so the group's neighbours above it do not count.
template <std::size_t I>
inline std::uint32_t WideBit(std::uint64_t w) {
    constexpr unsigned shift = 8 * WideByteOfBox(kSboxBits[I].box) + 2;
    const auto count = static_cast<int>((w >> shift) & 63);
    return static_cast<std::uint32_t>(std::rotr(kRotated<I>, count)) & (std::uint32_t{1} << kSboxBits[I].place);
}

template <std::size_t Box>
inline std::uint32_t WideBox(std::uint64_t w) {
    return (WideBit<4 * Box>(w) | WideBit<4 * Box + 1>(w)) | (WideBit<4 * Box + 2>(w) | WideBit<4 * Box + 3>(w));
}

#else
// 32-bit registers, where a rotation of 64 bits by a variable count is a
// branch or a conditional move on the count: the truth table in two 32-bit
// halves, each rotated by the low five bits of the group, and the half that
// its bit 5 (b1) names chosen with a mask. `a` holds the group in bits
// `shift`.. (the round's word 0 for S1 S3 S5 S7, word 1 for the others).
template <std::size_t I>
constexpr std::uint32_t kLow = std::rotl(static_cast<std::uint32_t>(kSboxBits[I].bits),
                                         static_cast<int>(kSboxBits[I].place));
template <std::size_t I>
constexpr std::uint32_t kHigh = std::rotl(static_cast<std::uint32_t>(kSboxBits[I].bits >> 32),
                                          static_cast<int>(kSboxBits[I].place));

template <std::size_t I>
inline std::uint32_t NarrowBit(std::uint32_t count, std::uint32_t high) {
    const std::uint32_t table = kLow<I> ^ ((kLow<I> ^ kHigh<I>) & high);
    return std::rotr(table, static_cast<int>(count & 31)) & (std::uint32_t{1} << kSboxBits[I].place);
}

template <std::size_t Box>
inline std::uint32_t NarrowBox(std::uint32_t a, std::uint32_t b) {
    constexpr unsigned shift = 8 * (WideByteOfBox(Box) % 4) + 2;
    const std::uint32_t word = Box % 2 == 0 ? a : b;
    const std::uint32_t count = word >> shift;
    const std::uint32_t high = 0u - ((word >> (shift + 5)) & 1);
    return (NarrowBit<4 * Box>(count, high) | NarrowBit<4 * Box + 1>(count, high)) |
           (NarrowBit<4 * Box + 2>(count, high) | NarrowBit<4 * Box + 3>(count, high));
}

#endif

// f(R, K) for R in H form, result in H form; k is the round's two key words.
inline std::uint32_t Feistel(std::uint32_t r, const std::uint32_t* k) {
#if ZORVANE_WIDE_ROUNDS
    const std::uint64_t w = Wide(r) ^ (std::uint64_t{k[1]} << 32 | k[0]);
    return ((WideBox<0>(w) | WideBox<1>(w)) | (WideBox<2>(w) | WideBox<3>(w))) |
           ((WideBox<4>(w) | WideBox<5>(w)) | (WideBox<6>(w) | WideBox<7>(w)));
#else
    const std::uint32_t a = r ^ k[0];
    const std::uint32_t b = std::rotl(r, 4) ^ k[1];
    return ((NarrowBox<0>(a, b) | NarrowBox<1>(a, b)) | (NarrowBox<2>(a, b) | NarrowBox<3>(a, b))) |
           ((NarrowBox<4>(a, b) | NarrowBox<5>(a, b)) | (NarrowBox<6>(a, b) | NarrowBox<7>(a, b)));
#endif
}

// IP, the sixteen rounds with f and IP-1 on N blocks side by side, round by
// round, so that their chains overlap; f(R, K) takes a round's two key words.
// On x86 the caller's stack wipe (kCtFrame) reaches the halves wherever the
// compiler kept them; WebAssembly has no such wipe, and the arrays, where
// they are in memory, are wiped here.
template <std::size_t N, bool kDecrypt, class F>
[[gnu::always_inline]] inline void GroupRounds(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out,
                                               F f) {
    std::uint32_t l[N], r[N];
    for (std::size_t b = 0; b < N; ++b) {
        const Halves h = InitialPermutation(common::load64_be(in + 8 * b));
        l[b] = h.l;
        r[b] = h.r;
    }
    for (int round = 0; round < 16; round += 2) {
        const std::uint32_t* ka = k + 2 * (kDecrypt ? 15 - round : round);
        const std::uint32_t* kb = k + 2 * (kDecrypt ? 14 - round : round + 1);
        for (std::size_t b = 0; b < N; ++b) l[b] ^= f(r[b], ka);
        for (std::size_t b = 0; b < N; ++b) r[b] ^= f(l[b], kb);
    }
    // The output of the last round is R16 L16.
    for (std::size_t b = 0; b < N; ++b) common::store64_be(out + 8 * b, FinalPermutation(r[b], l[b]));
#if defined(__wasm__)
    common::SecureWipeObject(l);
    common::SecureWipeObject(r);
#endif
}

#if defined(__x86_64__)
// With BMI1 (x86-64): BEXTR takes a bit of a truth table by a start and a
// length in one control word, so a bit is one BEXTR from the table in memory
// (a fixed address) and one LEA that shifts it in: f is built from its top
// bit down, in four bytes, each a short chain. The eight control words
// (the group, then a length of 1) come from the wide word at once: every
// second group in a 16-bit lane of one word, and BEXTR reads only bits 15..0
// of its control, so the lane's shift is all a box costs.
constexpr std::array<std::uint64_t, 32> TruthTables() {
    std::array<std::uint64_t, 32> tables{};
    for (unsigned i = 0; i < 32; ++i) tables[i] = kSboxBits[i].bits;
    return tables;
}
alignas(64) constexpr std::array<std::uint64_t, 32> kTruthTables = TruthTables();

// The entry of kSboxBits whose bit lands on each place of f.
constexpr std::array<unsigned, 32> EntryOfPlace() {
    std::array<unsigned, 32> entry{};
    for (unsigned i = 0; i < 32; ++i) entry[kSboxBits[i].place] = i;
    return entry;
}
constexpr std::array<unsigned, 32> kEntryOfPlace = EntryOfPlace();

template <unsigned kPlace>
[[gnu::always_inline]] inline std::uint64_t ControlOf(std::uint64_t even, std::uint64_t odd) {
    constexpr unsigned byte = WideByteOfBox(kSboxBits[kEntryOfPlace[kPlace]].box);
    // A rotation: BMI2's RORX keeps its source, and only bits 15..0 count.
    return std::rotr(byte % 2 == 0 ? even : odd, static_cast<int>(8 * (byte & 6)));
}

// Shifts place kPlace of f in below the places above it in acc (the first
// of a run starts acc). In asm: left to itself the compiler hoists all 32
// extractions of a round ahead of their sums and spills them.
template <unsigned kPlace, bool kFirst>
[[gnu::always_inline]] inline void BextrBit(std::uint32_t& acc, const std::uint64_t* tables, std::uint64_t even,
                                            std::uint64_t odd) {
    // From the middle of the tables, every offset fits a byte: shorter
    // instructions, which the front end feeds faster.
    constexpr int offset = 8 * static_cast<int>(kEntryOfPlace[kPlace]) - 128;
    const std::uint64_t control = ControlOf<kPlace>(even, odd);
    std::uint64_t bit;
    if constexpr (kFirst) {
        __asm__("bextrq %[c], %c[o](%[t]), %[x]"
                : [x] "=r"(bit)
                : [c] "r"(control), [t] "r"(tables), [o] "i"(offset), "m"(kTruthTables));
        acc = static_cast<std::uint32_t>(bit);
    } else {
        __asm__("bextrq %[c], %c[o](%[t]), %[x]\n\t"
                "leal (%q[x],%q[a],2), %k[a]"
                : [a] "+r"(acc), [x] "=&r"(bit)
                : [c] "r"(control), [t] "r"(tables), [o] "i"(offset), "m"(kTruthTables));
    }
}

// Places kTop down to kTop - 7 of f, as a byte: a chain of eight.
template <unsigned kTop>
[[gnu::always_inline]] inline std::uint32_t BextrByte(const std::uint64_t* tables, std::uint64_t even,
                                                      std::uint64_t odd) {
    std::uint32_t acc;
    BextrBit<kTop, true>(acc, tables, even, odd);
    [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        (BextrBit<kTop - 1 - I, false>(acc, tables, even, odd), ...);
    }(std::make_integer_sequence<unsigned, 7>{});
    return acc;
}

[[gnu::always_inline]] inline std::uint32_t FeistelBextr(std::uint32_t r, const std::uint32_t* k,
                                                         const std::uint64_t* tables) {
    const std::uint64_t w = Wide(r) ^ (std::uint64_t{k[1]} << 32 | k[0]);
    constexpr std::uint64_t kGroups = 0x003F003F003F003F, kLengths = 0x0100010001000100;  // a length of 1
    const std::uint64_t even = ((w >> 2) & kGroups) | kLengths;
    const std::uint64_t odd = ((w >> 10) & kGroups) | kLengths;
    const std::uint32_t f3 = BextrByte<31>(tables, even, odd), f2 = BextrByte<23>(tables, even, odd);
    const std::uint32_t f1 = BextrByte<15>(tables, even, odd), f0 = BextrByte<7>(tables, even, odd);
    return ((f3 << 24) | (f2 << 16)) | ((f1 << 8) | f0);
}

template <std::size_t N, bool kDecrypt>
[[gnu::target("bmi,bmi2"), gnu::noinline]] void GroupBextr(const std::uint32_t* k, const std::uint8_t* in,
                                                             std::uint8_t* out) {
    const std::uint64_t* tables = kTruthTables.data() + 16;
    GroupRounds<N, kDecrypt>(k, in, out, [tables](std::uint32_t r, const std::uint32_t* key) {
        return FeistelBextr(r, key, tables);
    });
}
#endif

// N blocks side by side. A function of its own for each width, so that the
// register allocation of the wide groups does not reach the narrow ones.
template <std::size_t N, bool kDecrypt>
__attribute__((noinline)) void Group(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
    GroupRounds<N, kDecrypt>(k, in, out, [](std::uint32_t r, const std::uint32_t* key) { return Feistel(r, key); });
}

template <bool kDecrypt, std::size_t... W>
void GroupOf(unsigned width, const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out,
             std::index_sequence<W...>) {
    // Width w + 1 for each w: one call, the others not taken.
    (void)((width == W + 1 ? (Group<W + 1, kDecrypt>(k, in, out), true) : false) || ...);
}

#if defined(__x86_64__)
template <bool kDecrypt, std::size_t... W>
void GroupBextrOf(unsigned width, const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out,
                  std::index_sequence<W...>) {
    (void)((width == W + 1 ? (GroupBextr<W + 1, kDecrypt>(k, in, out), true) : false) || ...);
}
#endif

}  // namespace

void RoundsCt(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
              std::uint8_t* out) noexcept {
    constexpr auto widths = std::make_index_sequence<kCtWidth>{};
    if (decrypt) {
        GroupOf<true>(width, schedule.k, in, out, widths);
    } else {
        GroupOf<false>(width, schedule.k, in, out, widths);
    }
}

#if defined(__x86_64__)
void RoundsBextr(const Schedule& schedule, bool decrypt, unsigned width, const std::uint8_t* in,
                 std::uint8_t* out) noexcept {
    constexpr auto widths = std::make_index_sequence<kCtWidth>{};
    if (decrypt) {
        GroupBextrOf<true>(width, schedule.k, in, out, widths);
    } else {
        GroupBextrOf<false>(width, schedule.k, in, out, widths);
    }
}
#endif

}  // namespace zorvane::Des::table_des

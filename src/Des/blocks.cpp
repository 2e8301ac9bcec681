#include "Des/blocks.hpp"

#include <cstring>

#include "Des/bitslice.hpp"
#include "Des/few.hpp"
#include "common/cpu.hpp"
#include "common/hex.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::blocks {

using table_des::Schedule;

namespace {

// The bitsliced passes, one row an instruction set and width: how many
// blocks a pass takes and its routines (straight to hex where the set has a
// hex form; SSE2 has no byte shuffle). A new set is one row here and one
// file of its own.
using PassFn = void (*)(const bitslice::KeyBits&, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept;
using PassToHexFn = void (*)(const bitslice::KeyBits&, const std::uint8_t*, char*, std::size_t) noexcept;
struct PassRow {
    Pass pass;
    std::size_t blocks;
    PassFn run;
    PassToHexFn toHex;
};
constexpr PassRow kPasses[] = {
#if defined(__wasm_simd128__)
    {Pass::Simd128, bitslice::kNarrowBlocks, bitslice::PassesSimd128, bitslice::PassesToHexSimd128},
#else
    {Pass::Simd128, bitslice::kNarrowBlocks, nullptr, nullptr},
#endif
#if ZORVANE_X86
    {Pass::Sse2, bitslice::kNarrowBlocks, bitslice::PassesSse2, nullptr},
    {Pass::Avx128, bitslice::kNarrowBlocks, bitslice::PassesAvx128, bitslice::PassesToHexAvx128},
    {Pass::Avx2, bitslice::kAvx2Blocks, bitslice::PassesAvx2, bitslice::PassesToHexAvx2},
    {Pass::Avx512, bitslice::kAvx512Blocks, bitslice::PassesAvx512, bitslice::PassesToHexAvx512},
#else
    {Pass::Sse2, bitslice::kNarrowBlocks, nullptr, nullptr},
    {Pass::Avx128, bitslice::kNarrowBlocks, nullptr, nullptr},
    {Pass::Avx2, bitslice::kAvx2Blocks, nullptr, nullptr},
    {Pass::Avx512, bitslice::kAvx512Blocks, nullptr, nullptr},
#endif
};

constexpr const PassRow* RowOf(Pass pass) {
    for (const PassRow& row : kPasses) {
        if (row.pass == pass) return &row;
    }
    return nullptr;
}

}  // namespace

std::size_t BlocksOf(Pass pass) noexcept {
    const PassRow* row = RowOf(pass);
    return row == nullptr ? 0 : row->blocks;
}

namespace {

#if defined(__x86_64__)
constexpr bool kX86_64 = true;
#else
constexpr bool kX86_64 = false;
#endif

// Below this many blocks the rounds are faster than one padded pass of the
// narrowest kind the CPU has. With the vector rounds of x86 a pass pays
// only for longer runs: from about 208 blocks with AVX-512 on x86-64 (whose
// rounds take 32 blocks in about what one of the scalar rounds costs) and
// 113 on 32-bit x86 (where, with eight vector registers, those rounds take
// about twice as long from 32 blocks), 49 with AVX2 on both. With the scalar rounds alone a pass
// costs about what 8 blocks of the rounds do in WebAssembly (V8), 9 to 13 on
// x86-64 by instruction set (the rounds with BMI1 being faster than
// without), 7 on 32-bit x86 (the figures are in docs/maintaining.md).
std::size_t NarrowMin(const Cpu& cpu) {
    if (cpu.simd128) return 8;
    if (cpu.avx512) return kX86_64 ? 208 : 113;
    if (cpu.avx2) return 49;
    if (kX86_64) return cpu.bmi2 ? 13 : 9;
    return 7;
}

// The rounds of each kind: their routine, how many blocks they take at a
// time, and how deep below their caller they leave secrets on the stack
// (the vector rounds wipe their own).
using RoundsFn = void (*)(const Schedule&, bool, unsigned, const std::uint8_t*, std::uint8_t*) noexcept;
struct RoundsKind {
    RoundsFn run;
    unsigned width;
    std::size_t frame;
};

constexpr RoundsKind RoundsOf(Rounds rounds) {
    switch (rounds) {
#if defined(__x86_64__)
        case Rounds::Bextr: return {table_des::RoundsBextr, table_des::kCtWidth, table_des::kCtFrame};
#endif
#if ZORVANE_X86
        case Rounds::Avx2: return {few::FewRoundsAvx2, few::kFewWidth, 0};
        case Rounds::Avx512: return {few::FewRoundsAvx512, few::kFewWidth, 0};
#endif
        default: break;
    }
    return {table_des::RoundsCt, table_des::kCtWidth, table_des::kCtFrame};
}

// The widest group of any kind.
constexpr unsigned kMaxRoundsWidth = table_des::kCtWidth > few::kFewWidth ? table_des::kCtWidth : few::kFewWidth;
static_assert(RoundsOf(Rounds::Scalar).width <= kMaxRoundsWidth);
// The deepest frame of any kind: one wipe after whichever ran.
constexpr std::size_t kRoundsFrame = table_des::kCtFrame;
static_assert(RoundsOf(Rounds::Scalar).frame <= kRoundsFrame);

// For `n` blocks: the AVX-512 rounds at every count; the AVX2 ones but for a
// single block, where the BMI1 rounds of x86-64 are faster; on 32-bit x86,
// with no BMI1 rounds, the AVX2 ones cost what the scalar ones do for one
// block and less from two (the figures are in docs/maintaining.md).
Rounds ChooseRounds(std::size_t n, const Cpu& cpu) {
    if (ZORVANE_X86 && cpu.avx512) return Rounds::Avx512;
    if (kX86_64 && cpu.bmi2 && (n == 1 || !cpu.avx2)) return Rounds::Bextr;
    if (ZORVANE_X86 && cpu.avx2) return Rounds::Avx2;
    return Rounds::Scalar;
}

// Whether `n` blocks are for the rounds alone.
bool RoundsAlone(std::size_t n, const Cpu& cpu) {
    return n < NarrowMin(cpu) || (!cpu.simd128 && !cpu.sse2);
}

// Whether the rounds leave values in memory that the stack wipe must reach:
// everywhere but in WebAssembly, whose locals are not in linear memory.
#if defined(__wasm__)
constexpr bool kSpillsToMemory = false;
#else
constexpr bool kSpillsToMemory = true;
#endif

}  // namespace

Path ChoosePath(std::size_t n, const Cpu& cpu) noexcept {
    Path p;
    if (cpu.simd128 && !RoundsAlone(n, cpu)) {
        // One padded pass for what is left: no narrower pass to choose.
        p.wide = Pass::Simd128;
        p.whole = n / bitslice::kNarrowBlocks * bitslice::kNarrowBlocks;
        if (n - p.whole >= NarrowMin(cpu)) {
            p.narrow = Pass::Simd128;
            p.last = n - p.whole;
        }
        if (p.whole == 0) p.wide = Pass::None;
    }
#if ZORVANE_X86
    if (!cpu.simd128 && !RoundsAlone(n, cpu)) {
        p.wide = cpu.avx512 ? Pass::Avx512 : cpu.avx2 ? Pass::Avx2 : Pass::Sse2;
        const std::size_t width = BlocksOf(p.wide);
        p.whole = n / width * width;
        // What is left takes one more pass, padded, when that is cheaper
        // than the rounds: the narrowest pass that holds it, where a
        // pass of 256 blocks costs about what one of 128 does on AVX2. On
        // x86-64 an AVX-512 pass of 512 costs less than one of 128 in the
        // AVX2 code, and its partial pass reads and writes in place; with
        // the eight vector registers of 32-bit x86 it costs more than the
        // narrower ones (the figures are in docs/maintaining.md).
        const std::size_t rest = n - p.whole;
        if (cpu.avx512 && (kX86_64 ? rest >= NarrowMin(cpu) : rest > bitslice::kAvx2Blocks)) {
            p.narrow = Pass::Avx512;
        } else if (cpu.avx2 && rest > bitslice::kNarrowBlocks) {
            p.narrow = Pass::Avx2;
        } else if (rest >= NarrowMin(cpu)) {
            p.narrow = cpu.avx2 ? Pass::Avx128 : Pass::Sse2;
        }
        p.last = p.narrow == Pass::None ? 0 : rest;
        if (p.whole == 0) p.wide = Pass::None;
    }
#endif
    p.inRounds = n - p.whole - p.last;
    p.rounds = ChooseRounds(p.inRounds, cpu);
    p.group = RoundsOf(p.rounds).width;
    return p;
}

namespace {

#if ZORVANE_X86 || defined(__wasm_simd128__)
#define ZORVANE_DES_SLICED 1
#endif

#if ZORVANE_DES_SLICED
void MakeKeyBits(const Schedule& schedule, bool decrypt, const Cpu& cpu, bitslice::KeyBits& keys) {
#if defined(__wasm_simd128__)
    (void)cpu;
    bitslice::MakeKeyBitsSimd128(schedule, decrypt, keys);
#else
    if (cpu.avx2) {
        bitslice::MakeKeyBitsAvx2(schedule, decrypt, keys);
    } else {
        bitslice::MakeKeyBits(schedule, decrypt, keys);
    }
#endif
}

void Passes(Pass pass, const bitslice::KeyBits& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const PassRow* row = RowOf(pass);
    if (row != nullptr && row->run != nullptr) row->run(keys, in, out, n);
}

// Passes straight to hex where the instruction set has them: false when it
// has not.
bool PassesToHex(Pass pass, const bitslice::KeyBits& keys, const std::uint8_t* in, char* hex, std::size_t n) {
    const PassRow* row = RowOf(pass);
    if (row == nullptr || row->toHex == nullptr) return false;
    row->toHex(keys, in, hex, n);
    return true;
}

// Once per call, after the last pass: the stack the passes leave behind.
// Inline, and never a tail call (common::WipeStackBelow), so that the wipe
// starts from the frame the passes were called from.
[[gnu::always_inline]] inline void WipePassFrames(const Path& path) {
#if ZORVANE_X86
    if (path.wide == Pass::Avx512 || path.narrow == Pass::Avx512) {
        bitslice::WipePassFramesAvx512();
        __asm__ __volatile__("" : : : "memory");
    } else {
        common::WipeStackBelow<bitslice::kPassFrame>();
    }
#else
    (void)path;  // WebAssembly: nothing spilled to linear memory
#endif
}

// The bitsliced part of a path: `size` bytes of `in` (whole blocks, but for
// a partial last one, zero-padded), with the result in `out` or as hex.
template <bool kHex>
void RunPasses(const Path& path, const Schedule& schedule, bool decrypt, const Cpu& cpu, const std::uint8_t* in,
               std::size_t size, void* out) {
    bitslice::KeyBits keys;
    MakeKeyBits(schedule, decrypt, cpu, keys);
    auto* bytes = static_cast<std::uint8_t*>(out);
    auto* hex = static_cast<char*>(out);
    // Whole passes of blocks that lie in `in`, to hex through a buffer where
    // the instruction set has no hex form.
    const auto direct = [&](Pass pass, std::size_t at, std::size_t blocks) {
        if constexpr (!kHex) {
            Passes(pass, keys, in + 8 * at, bytes + 8 * at, blocks);
        } else if (!PassesToHex(pass, keys, in + 8 * at, hex + 16 * at, blocks)) {
            std::uint8_t cipher[8 * bitslice::kNarrowBlocks];
            const std::size_t width = BlocksOf(pass);
            for (std::size_t done = 0; done < blocks; done += width) {
                Passes(pass, keys, in + 8 * (at + done), cipher, width);
                common::hex::EncodeUpper(cipher, sizeof cipher, hex + 16 * (at + done));
            }
            common::SecureWipeObject(cipher);
        }
    };
    // One pass over the `blocks` from `at` and zero blocks after them (and
    // zero bytes after a partial last one).
    const auto padded = [&](Pass pass, std::size_t at, std::size_t blocks) {
        const std::size_t width = BlocksOf(pass), have = size - 8 * at;
#if ZORVANE_X86
        if (pass == Pass::Avx512) {
            // Masked loads and stores: the pass reads and writes the text in place.
            if constexpr (kHex) {
                bitslice::PartialPassToHexAvx512(keys, in + 8 * at, have, hex + 16 * at);
            } else {
                bitslice::PartialPassAvx512(keys, in + 8 * at, have, bytes + 8 * at);
            }
            return;
        }
#endif
        std::uint8_t group[8 * bitslice::kAvx512Blocks];
        std::memcpy(group, in + 8 * at, have);
        std::memset(group + have, 0, 8 * width - have);
        Passes(pass, keys, group, group, width);
        if constexpr (kHex) {
            common::hex::EncodeUpper(group, 8 * blocks, hex + 16 * at);
        } else {
            std::memcpy(bytes + 8 * at, group, 8 * blocks);
        }
        common::SecureWipe(group, 8 * width);
    };
    const struct {
        Pass pass;
        std::size_t blocks;
    } segments[2] = {{path.wide, path.whole}, {path.narrow, path.last}};
    std::size_t at = 0;
    for (const auto& segment : segments) {
        if (segment.blocks == 0) continue;
        const std::size_t width = BlocksOf(segment.pass), inside = size / 8 - at;
        // The passes whose blocks are all whole in `in`; the last one may
        // hold the partial block, or fewer blocks than it takes.
        std::size_t whole = segment.blocks / width * width;
        if (whole > inside / width * width) whole = inside / width * width;
        if (whole > 0) direct(segment.pass, at, whole);
        if (whole < segment.blocks) padded(segment.pass, at + whole, segment.blocks - whole);
        at += segment.blocks;
    }
    common::SecureWipeObject(keys);
    WipePassFrames(path);
}
#endif

// The rounds on blocks `at` to `end` of the `size` bytes of `in`, in groups
// of as many as they take: the rounds part of a path. A group with the
// partial last block goes through a zero-padded copy, and to hex through a
// buffer, which the constant-time hex code reads.
template <bool kHex>
void RunRounds(Rounds kind, const Schedule& schedule, bool decrypt, const std::uint8_t* in, std::size_t size,
               std::size_t at, std::size_t end, void* out) {
    const RoundsKind rounds = RoundsOf(kind);
    auto* bytes = static_cast<std::uint8_t*>(out);
    auto* hex = static_cast<char*>(out);
    for (std::size_t block = at; block < end;) {
        const auto width = static_cast<unsigned>(end - block < rounds.width ? end - block : rounds.width);
        const std::uint8_t* from = in + 8 * block;
        const std::size_t have = size - 8 * block < 8 * width ? size - 8 * block : 8 * width;
        std::uint8_t copy[8 * kMaxRoundsWidth];
        if (have < 8 * width) {
            std::memcpy(copy, from, have);
            std::memset(copy + have, 0, 8 * width - have);
            from = copy;
        }
        if constexpr (kHex) {
            rounds.run(schedule, decrypt, width, from, copy);
            common::hex::EncodeUpper(copy, 8 * width, hex + 16 * block);
            common::SecureWipe(copy, 8 * width);
        } else {
            rounds.run(schedule, decrypt, width, from, bytes + 8 * block);
            if (from == copy) common::SecureWipe(copy, 8 * width);
        }
        block += width;
    }
    if constexpr (kSpillsToMemory) common::WipeStackBelow<kRoundsFrame>();
}

template <bool kHex>
void RunPath(const Schedule& schedule, bool decrypt, const std::uint8_t* in, std::size_t size, void* out,
             const Cpu& cpu) {
    const std::size_t n = size / 8 + (size % 8 != 0);
    if (RoundsAlone(n, cpu)) {
        // The short texts: no path to build.
        RunRounds<kHex>(ChooseRounds(n, cpu), schedule, decrypt, in, size, 0, n, out);
        return;
    }
    const Path path = ChoosePath(n, cpu);
#if ZORVANE_DES_SLICED
    if (path.whole + path.last > 0) RunPasses<kHex>(path, schedule, decrypt, cpu, in, size, out);
#endif
    if (path.inRounds > 0) RunRounds<kHex>(path.rounds, schedule, decrypt, in, size, path.whole + path.last, n, out);
}

}  // namespace

void Encrypt(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
             const Cpu& cpu) noexcept {
    RunPath<false>(schedule, false, in, 8 * n, out, cpu);
}

void Decrypt(const Schedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
             const Cpu& cpu) noexcept {
    RunPath<false>(schedule, true, in, 8 * n, out, cpu);
}

void EncryptToHex(const Schedule& schedule, const std::uint8_t* text, std::size_t size, char* hex,
                  const Cpu& cpu) noexcept {
    RunPath<true>(schedule, false, text, size, hex, cpu);
}

}  // namespace zorvane::Des::blocks

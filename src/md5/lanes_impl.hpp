// Ships. The body of lanes.hpp's vector code for N lanes, included once by
// the file of each instruction set (compiled with that set's flags). All of
// it has internal linkage, so no code built with those flags reaches the
// rest of the library but the entry point that includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/hex.hpp"
#include "common/wipe.hpp"
#include "md5/lanes.hpp"
#include "md5/rounds.hpp"

namespace zorvane::md5::lanes {
namespace {

// Byte order (RFC 1321: little-endian), here rather than from common/bytes.hpp
// so that no inline function of the rest of the library is built with this
// file's flags.
inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One text in a lane: which block of it the lane is at.
struct Lane {
    const std::uint8_t* text = nullptr;
    std::size_t size = 0;
    std::size_t block = 0;
    std::size_t blocks = 0;  // with the padding and the bit count (step 1 and 2)
    std::size_t index = 0;   // where its digest goes
    bool busy = false;
};

// Block `lane.block` of the padded text: straight from the text while whole,
// else built in `tail` from the text's last bytes, 0x80, zero bytes and,
// in the last block, the bit count (RFC 1321 steps 1 and 2).
inline const std::uint8_t* BlockOf(const Lane& lane, std::uint8_t* tail) {
    const std::size_t at = 64 * lane.block;
    if (lane.size >= at + 64) {
        return lane.text + at;
    }
    std::memset(tail, 0, 64);
    if (lane.size >= at) {
        const std::size_t rest = lane.size - at;
        if (rest > 0) std::memcpy(tail, lane.text + at, rest);
        tail[rest] = 0x80;
    }
    if (lane.block + 1 == lane.blocks) {
        const std::uint64_t bits = static_cast<std::uint64_t>(lane.size) << 3;
        Store32(tail + 56, static_cast<std::uint32_t>(bits));
        Store32(tail + 60, static_cast<std::uint32_t>(bits >> 32));
    }
    return tail;
}

// N 32-bit words, one a lane.
template <int N>
struct Vector {
    typedef std::uint32_t Type __attribute__((vector_size(4 * N)));
};

// Texts longer than this take the one-text code: a lane held by a long text
// would hold back the runs of digests behind it.
constexpr std::size_t kLongText = 1024;
// Digests wait in a ring of this many until every text before them is done
// too, then become hex in one call (a run of texts' digits is contiguous).
// Larger than the texts that the other lanes can finish while one lane does a
// text of kLongText bytes, so that the ring seldom holds back a lane.
constexpr std::size_t kRun = 256;

template <int N>
void Many(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count, char* hex) {
    using V = typename Vector<N>::Type;
    Lane lane[N];
    // The chaining words and the block's words, lane by lane; as vectors,
    // word by word.
    alignas(64) std::uint32_t state[4][N] = {};
    alignas(64) std::uint32_t words[16][N] = {};
    alignas(64) std::uint8_t tail[N][64];
    alignas(64) std::uint8_t digests[kRun][16];
    V x[16];
    std::size_t next = 0, busy = 0, encoded = 0;

    // Gives lane l the next text, unless there is none or its digest would
    // overtake the ring; a long text is digested here and now.
    auto start = [&](int l) {
        for (; next < count && next < encoded + kRun; ++next) {
            const std::size_t size = offsets[next + 1] - offsets[next];
            if (size > kLongText) {
                DigestOne(texts + offsets[next], size, digests[next % kRun]);
                continue;
            }
            lane[l] = {texts + offsets[next], size, 0, (size + 8) / 64 + 1, next, true};
            for (int i = 0; i < 4; ++i) state[i][l] = rounds::kInitialState[i];
            ++busy;
            ++next;
            return;
        }
    };
    // Hex for the digests of texts `encoded` to `done` - 1, all finished.
    auto encode = [&](std::size_t done) {
        while (encoded < done) {
            const std::size_t at = encoded % kRun;
            const std::size_t end = done < encoded + (kRun - at) ? done : encoded + (kRun - at);
            common::hex::EncodeLower(digests[at], 16 * (end - encoded), hex + 32 * encoded);
            encoded = end;
        }
    };

    for (;;) {
        for (int l = 0; l < N; ++l) {
            if (!lane[l].busy) start(l);
        }
        if (busy == 0) {
            if (next == count) break;
            encode(next);  // the ring was full
            continue;
        }
        for (int l = 0; l < N; ++l) {
            if (!lane[l].busy) continue;  // an idle lane computes on what it last held
            const std::uint8_t* block = BlockOf(lane[l], tail[l]);
            for (int w = 0; w < 16; ++w) words[w][l] = Load32(block + 4 * w);
        }
        V a, b, c, d;
        for (int w = 0; w < 16; ++w) std::memcpy(&x[w], words[w], sizeof(V));
        std::memcpy(&a, state[0], sizeof(V));
        std::memcpy(&b, state[1], sizeof(V));
        std::memcpy(&c, state[2], sizeof(V));
        std::memcpy(&d, state[3], sizeof(V));
        rounds::Block(a, b, c, d, x);
        std::memcpy(state[0], &a, sizeof(V));
        std::memcpy(state[1], &b, sizeof(V));
        std::memcpy(state[2], &c, sizeof(V));
        std::memcpy(state[3], &d, sizeof(V));
        std::size_t lowest = next;  // the first text not yet done
        for (int l = 0; l < N; ++l) {
            if (!lane[l].busy) continue;
            if (++lane[l].block == lane[l].blocks) {
                std::uint8_t* digest = digests[lane[l].index % kRun];
                for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, state[i][l]);
                lane[l].busy = false;
                --busy;
            } else if (lane[l].index < lowest) {
                lowest = lane[l].index;
            }
        }
        if (lowest - encoded >= kRun / 2) encode(lowest);
    }
    encode(count);
    // The copies of the texts' bytes.
    common::SecureWipe(words, sizeof words);
    common::SecureWipe(tail, sizeof tail);
    common::SecureWipe(x, sizeof x);
}

}  // namespace
}  // namespace zorvane::md5::lanes

#include "md5/scalar.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "common/wipe.hpp"
#include "md5/rounds.hpp"

namespace zorvane::md5::scalar {
namespace {

using common::load32_le;

// Step 4 of RFC 1321 over `blocks` consecutive 64-byte blocks.
void Compress(std::uint32_t state[4], const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32_le(p + 4 * i);
        rounds::Block(a, b, c, d, x);
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

void AddBlocks(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept {
    if (count > 0) Compress(state, blocks, count);
}

Md5Digest Finish(std::uint32_t state[4], const std::uint8_t* rest, std::uint64_t textSize) noexcept {
    // The rest, 0x80, zero bytes to 56 mod 64, the bit count: one or two blocks.
    const std::size_t restSize = static_cast<std::size_t>(textSize % 64);
    std::uint8_t last[128] = {};
    if (restSize > 0) std::memcpy(last, rest, restSize);
    last[restSize] = 0x80;
    const std::size_t lastBlocks = restSize < 56 ? 1 : 2;
    const std::uint64_t bits = textSize << 3;  // modulo 2^64
    common::store32_le(last + 64 * lastBlocks - 8, static_cast<std::uint32_t>(bits));
    common::store32_le(last + 64 * lastBlocks - 4, static_cast<std::uint32_t>(bits >> 32));
    Compress(state, last, lastBlocks);
    common::SecureWipe(last, restSize);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i) common::store32_le(digest.data() + 4 * i, state[i]);
    return digest;
}

Md5Digest Digest(std::string_view text) noexcept {
    std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t whole = text.size() / 64;
    AddBlocks(state, p, whole);
    return Finish(state, p + 64 * whole, text.size());
}

}  // namespace zorvane::md5::scalar

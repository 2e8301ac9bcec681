#include "Des/text.hpp"

#include <cstring>

#include "Des/blocks.hpp"
#include "common/cpu.hpp"
#include "common/hex.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::text {

using common::Status;

// Gives a service the round keys of a Key, built (and wiped afterwards) only
// when the service asks for them.
class KeyReader {
public:
    template <class Use>
    static void WithRounds(const Key& key, Use&& use) noexcept {
        if (key.rounds_ != nullptr) {
            use(*key.rounds_);
            return;
        }
        std::string_view text;
        if (!key.terminated_) {
            text = std::string_view(key.text_, key.size_);
        } else if (key.text_ != nullptr) {
            text = std::string_view(key.text_);
        }
        const table_des::TextSchedule schedule(text);
        use(schedule.s);
    }
};

namespace {

// Where the plain bytes end once every zero byte at their end is removed,
// found without a branch on a plain byte and without an address taken from
// one: every 64-bit word is looked at. The words go in groups of kDepth
// vectors of kLanes lanes; each lane keeps the number of the last group in
// which it was not all zero, and its kDepth words of that group. The result
// is public (it is the length the call returns); nothing before it is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's last byte in memory is its highest");

#if ZORVANE_X86
template <unsigned kLanes>
using Lanes [[gnu::vector_size(8 * kLanes)]] = std::uint64_t;

// into = m ? a : into, lane by lane, m all ones or zero in each: a blend
// where the target has one, else bit operations (a plain target could
// otherwise get a branch per lane). Vectors go by reference, never in
// registers across a call: the targets differ in what they have.
template <bool kBlend, class V>
[[gnu::always_inline]] inline void Select(V& into, const V& m, const V& a) {
    if constexpr (kBlend) {
        into = m ? a : into;
    } else {
        into = (a & m) | (into & ~m);
    }
}

// n a multiple of 8 * kLanes * kDepth. The last non-zero word is the one
// with the highest number; its last non-zero byte (in memory order: a
// little-endian word) is the highest byte of its value that is not zero.
template <unsigned kLanes, unsigned kDepth, bool kBlend>
[[gnu::always_inline]] inline std::size_t EndInLanes(const std::uint8_t* p, std::size_t n) {
    using V = Lanes<kLanes>;
    constexpr std::size_t kGroup = sizeof(V) * kDepth;
    V group{}, next{}, kept[kDepth]{};
    next += 1;
    for (std::size_t at = 0; at < n; at += kGroup) {
        V words[kDepth], any{};
        for (unsigned d = 0; d < kDepth; ++d) {
            std::memcpy(&words[d], p + at + d * sizeof(V), sizeof(V));
            any |= words[d];
        }
        const V nonzero = any != 0;
        Select<kBlend>(group, nonzero, next);
        for (unsigned d = 0; d < kDepth; ++d) Select<kBlend>(kept[d], nonzero, words[d]);
        next += 1;
    }
    // The highest word number (from 1) among the kept words that are not zero.
    std::uint64_t top = 0, word = 0;
    for (unsigned d = 0; d < kDepth; ++d) {
        for (unsigned j = 0; j < kLanes; ++j) {
            const std::uint64_t at = ((group[j] - 1) * kDepth + d) * kLanes + j + 1;
            const std::uint64_t here = at & NonZero(group[j]) & NonZero(kept[d][j]);
            // here > top, as the sign of top - here (both below 2^62)
            const std::uint64_t higher = 0 - ((top - here) >> 63);
            top = (top & ~higher) | (here & higher);
            word = (word & ~higher) | (kept[d][j] & higher);
        }
    }
    const std::uint64_t bytes = (63u - static_cast<unsigned>(__builtin_clzll(word | 1u))) / 8 + 1;
    return static_cast<std::size_t>((8 * (top - 1) + bytes) & NonZero(top));
}
#endif

// The short-run form (EndOfRun, text.hpp): what the targets without vectors
// (and WebAssembly, whose vector arrays would sit in linear memory) use, and
// what every target uses for the blocks after the groups.
[[gnu::noinline]] std::size_t EndOfRunApart(const std::uint8_t* p, std::size_t n) {
    return EndOfRun(p, n);
}

#if ZORVANE_X86
// 64 bytes a step with SSE2, 128 with AVX2, 256 with AVX-512.
[[gnu::noinline, gnu::target("sse2")]] std::size_t EndSse2(const std::uint8_t* p, std::size_t n) {
    return EndInLanes<2, 4, false>(p, n);
}
[[gnu::noinline, gnu::target("avx2")]] std::size_t EndAvx2(const std::uint8_t* p, std::size_t n) {
    return EndInLanes<4, 4, true>(p, n);
}
[[gnu::noinline, gnu::target("avx512f")]] std::size_t EndAvx512(const std::uint8_t* p, std::size_t n) {
    return EndInLanes<8, 4, true>(p, n);
}
#endif

}  // namespace

std::size_t EndWithoutZeros(const std::uint8_t* p, std::size_t n) noexcept {
    // n is whole blocks of 8: the groups (each step ends with a reduction
    // over its lanes, worth it from a few groups on), then the blocks after
    // them one word at a time. n is public, and so is every choice here.
    std::size_t wide = 0, end = 0;
#if ZORVANE_X86
    if (n >= 1024 && common::cpu::HasAvx512()) {
        wide = n / 256 * 256;
        end = EndAvx512(p, wide);
    } else if (n >= 512 && common::cpu::HasAvx2()) {
        wide = n / 128 * 128;
        end = EndAvx2(p, wide);
    } else if (n >= 256 && common::cpu::HasSse2()) {
        wide = n / 64 * 64;
        end = EndSse2(p, wide);
    }
#endif
    const std::size_t tail = EndOfRunApart(p + wide, n - wide);
    common::WipeStackBelow<kEndFrame>();
    const auto inTail = static_cast<std::size_t>(NonZero(tail));
    return ((wide + tail) & inTail) | (end & ~inTail);
}

namespace {

// The text zero-padded to whole blocks, enciphered to hex.
void EncryptPaddedHex(std::string_view text, const Key& key, char* hex) noexcept {
    if (text.empty()) {
        return;
    }
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
        blocks::EncryptToHex(schedule, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), hex);
    });
}

// Converts the pairs of `hex` to the cipher bytes of its whole blocks in
// `cipher`, checking a partial last block's pairs after them, so that every
// pair is looked at in text order; on failure wipes what it wrote.
bool DecodeWholeBlocks(std::string_view hex, std::uint8_t* cipher, std::size_t bytes) noexcept {
    if (common::hex::DecodeLeading(hex.data(), hex.size() / 2, bytes, cipher)) {
        return true;
    }
    common::SecureWipe(cipher, bytes);
    return false;
}

}  // namespace

Status EncryptHex(std::string_view text, const Key& key, char* hex) noexcept {
    if (!text.empty() && text.back() == '\0') {
        return Status::LastCharNull;
    }
    EncryptPaddedHex(text, key, hex);
    return Status::Ok;
}

void EncryptBlocksHex(std::string_view blocks, const Key& key, char* hex) noexcept {
    EncryptPaddedHex(blocks, key, hex);
}

Status DecryptHex(std::string_view hex, const Key& key, std::uint8_t* plain, std::size_t& size) noexcept {
    size = 0;
    const std::size_t bytes = DecryptedBound(hex.size());
    if (!DecodeWholeBlocks(hex, plain, bytes)) {
        return Status::NotHex;
    }
    if (bytes == 0) {
        return Status::Ok;
    }
    // Every pair has converted: only now is the key read.
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
        blocks::Decrypt(schedule, plain, plain, bytes / 8);
    });
    size = EndWithoutZeros(plain, bytes);
    return Status::Ok;
}

Status DecryptHexBlocks(std::string_view hex, const Key& key, std::uint8_t* plain) noexcept {
    const std::size_t bytes = hex.size() / 2;
    if (!DecodeWholeBlocks(hex, plain, bytes)) {
        return Status::NotHex;
    }
    if (bytes != 0) {
        KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
            blocks::Decrypt(schedule, plain, plain, bytes / 8);
        });
    }
    return Status::Ok;
}

}  // namespace zorvane::Des::text

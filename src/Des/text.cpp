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
// one: every 64-bit word is looked at, and the vector lanes keep the number
// of the last word that was not zero and that word itself. The result is
// public (it is the length the call returns); nothing before it is.
template <unsigned kLanes>
using Lanes [[gnu::vector_size(8 * kLanes)]] = std::uint64_t;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's last byte in memory is its highest");

// All ones when x is not zero.
inline std::uint64_t NonZero(std::uint64_t x) { return 0 - ((x | (0 - x)) >> 63); }

// n a multiple of 8 * kLanes. The last non-zero word of the lanes is the one
// with the highest number; its last non-zero byte (in memory order: a
// little-endian word) is the highest byte of its value that is not zero.
template <unsigned kLanes>
[[gnu::always_inline]] inline std::size_t EndInLanes(const std::uint8_t* p, std::size_t n) {
    using V = Lanes<kLanes>;
    V number{}, last{}, next;
    for (unsigned j = 0; j < kLanes; ++j) next[j] = j + 1;
    for (std::size_t at = 0; at < n; at += sizeof(V)) {
        V words;
        std::memcpy(&words, p + at, sizeof words);
        const V nonzero = words != 0;
        number = (number & ~nonzero) | (next & nonzero);
        last = (last & ~nonzero) | (words & nonzero);
        next += kLanes;
    }
    std::uint64_t top = 0, word = 0;
    for (unsigned j = 0; j < kLanes; ++j) {
        // number[j] > top, as the sign of top - number[j] (both below 2^61)
        const std::uint64_t higher = 0 - ((top - number[j]) >> 63);
        top = (top & ~higher) | (number[j] & higher);
        word = (word & ~higher) | (last[j] & higher);
    }
    const std::uint64_t bytes = (63u - static_cast<unsigned>(__builtin_clzll(word | 1u))) / 8 + 1;
    return static_cast<std::size_t>((8 * (top - 1) + bytes) & NonZero(top));
}

#if ZORVANE_X86
[[gnu::target("avx2")]] std::size_t EndAvx2(const std::uint8_t* p, std::size_t n) { return EndInLanes<4>(p, n); }
#endif

std::size_t EndWithoutZeros(const std::uint8_t* p, std::size_t n) {
    // n is whole blocks of 8: the wide part, then the blocks after it.
    std::size_t wide = 0, end = 0;
#if ZORVANE_X86
    if (common::cpu::HasAvx2()) {
        wide = n / 32 * 32;
        end = EndAvx2(p, wide);
    } else
#endif
    {
        wide = n / 16 * 16;
        end = EndInLanes<2>(p, wide);
    }
    const std::size_t tail = EndInLanes<1>(p + wide, n - wide);
    const auto inTail = static_cast<std::size_t>(NonZero(tail));
    return ((wide + tail) & inTail) | (end & ~inTail);
}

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

// Ships. The two hex text services over the DES of Des/blocks.hpp, writing
// into memory the caller sized with EncryptedSize and DecryptedBound. They
// need no heap memory: encryption reads the text where it lies and writes
// the hex straight from the rounds, and decryption converts the hex into the
// result and deciphers it there. A failure is the returned status; nothing
// here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Des/table_des.hpp"
#include "common/status.hpp"

namespace zorvane::Des::text {

// The key of one call, in whichever form the caller holds it. A service
// reads it (and measures a terminated one) only at the point its comment
// states.
class Key {
public:
    // A text key of known length: zero-padded to 8 bytes, then its first 8.
    static Key Text(std::string_view key) noexcept { return Key(key.data(), key.size(), false, nullptr); }
    // The same, read up to its first zero byte; a null address is the empty key.
    static Key Terminated(const char* key) noexcept { return Key(key, 0, true, nullptr); }
    // Round keys built beforehand, which the caller keeps and wipes.
    static Key Rounds(const table_des::Schedule& schedule) noexcept { return Key(nullptr, 0, false, &schedule); }

private:
    Key(const char* text, std::size_t size, bool terminated, const table_des::Schedule* rounds) noexcept
        : text_(text), size_(size), terminated_(terminated), rounds_(rounds) {}
    friend class KeyReader;
    const char* text_;
    std::size_t size_;
    bool terminated_;
    const table_des::Schedule* rounds_;
};

// Hex digits of a text of `size` bytes: 16 per started block of 8; 0 when the
// count cannot be represented.
constexpr std::size_t EncryptedSize(std::size_t size) noexcept {
    const std::size_t blocks = size / 8 + (size % 8 != 0);
    return blocks > SIZE_MAX / 16 ? 0 : 16 * blocks;
}
// Bytes that the whole blocks of `hexSize` hex digits decipher to.
constexpr std::size_t DecryptedBound(std::size_t hexSize) noexcept { return hexSize / 16 * 8; }

// Uppercase hex of the zero-padded text into `hex`, EncryptedSize(text.size())
// digits. A text that ends in a zero byte fails with LastCharNull before the
// key is read, and nothing is written.
common::Status EncryptHex(std::string_view text, const Key& key, char* hex) noexcept;

// Whole blocks (`blocks.size()` a multiple of 8) to hex, refusing nothing.
void EncryptBlocksHex(std::string_view blocks, const Key& key, char* hex) noexcept;

// The inverse of EncryptHex. First every pair of characters is converted to
// cipher bytes in `plain` (DecryptedBound(hex.size()) of them), those of a
// trailing partial block checked too (then dropped); an odd last character
// is never read. A pair with a character that is no hex digit fails with
// NotHex, and what was written is wiped. Only when every pair has converted
// is the key read; it is not even measured before, since a host may pass a
// key that cannot be read until the hex is known to be good. Then the whole
// blocks are deciphered in place, and `size` is their count of bytes without
// the zero bytes at their end.
common::Status DecryptHex(std::string_view hex, const Key& key, std::uint8_t* plain,
                          std::size_t& size) noexcept;

// Whole blocks (`hex.size()` a multiple of 16) into hex.size() / 2 bytes of
// `plain`, with nothing dropped; NotHex as DecryptHex.
common::Status DecryptHexBlocks(std::string_view hex, const Key& key, std::uint8_t* plain) noexcept;

// Where `n` plain bytes (whole blocks) end once every zero byte at their end
// is removed, found without a branch on a plain byte and without an address
// taken from one. The result is public: it is the length a call returns.
// Wipes what it leaves on the stack.
std::size_t EndWithoutZeros(const std::uint8_t* plain, std::size_t n) noexcept;

// All ones when x is not zero.
inline std::uint64_t NonZero(std::uint64_t x) noexcept { return 0 - ((x | (0 - x)) >> 63); }

// The same rule for a short run, inlined where it serves many of them: with
// SSE2, a bit for each byte that is zero (16 bytes a compare) and the highest
// bit of the others; else one word at a time in plain variables. Either
// leaves plain words in the caller's frame, which the caller wipes
// (common::WipeStackBelow<kEndFrame>) once done with all its runs. `n` a
// multiple of 8; every choice below depends on it alone.
[[gnu::always_inline]] inline std::size_t EndOfRun(const std::uint8_t* plain, std::size_t n) noexcept {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's last byte in memory is its highest");
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto zeroBits = [&](std::size_t at) {  // a bit for each of the 16 bytes at `at` that is zero
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain + at));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))));
    };
    std::uint64_t end = 0;
    for (std::size_t at = 0; at < n; at += 64) {
        const std::size_t span = n - at < 64 ? n - at : 64;
        std::uint64_t zeros = 0;
        if (span == 64) {
            zeros = zeroBits(at) | zeroBits(at + 16) << 16 | zeroBits(at + 32) << 32 | zeroBits(at + 48) << 48;
        } else {
            std::size_t k = 0;
            for (; k + 16 <= span; k += 16) zeros |= zeroBits(at + k) << k;
            if (k < span) {  // the last 8 bytes
                const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plain + at + k));
                zeros |= static_cast<std::uint64_t>(
                             static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFu)
                         << k;
            }
        }
        const std::uint64_t inside = span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1;
        const std::uint64_t nonzero = ~zeros & inside, some = NonZero(nonzero);
        const std::uint64_t here = (at + 64 - static_cast<unsigned>(__builtin_clzll(nonzero | 1u))) & some;
        end = here | (end & ~some);
    }
    return static_cast<std::size_t>(end);
#else
    std::uint64_t number = 0, last = 0;
    for (std::size_t at = 0; at < n; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, plain + at, sizeof word);
        const std::uint64_t nonzero = NonZero(word);
        number = (number & ~nonzero) | ((at / 8 + 1) & nonzero);
        last = (last & ~nonzero) | (word & nonzero);
    }
    // The last non-zero byte of the last non-zero word is its highest.
    const std::uint64_t bytes = (63u - static_cast<unsigned>(__builtin_clzll(last | 1u))) / 8 + 1;
    return static_cast<std::size_t>((8 * (number - 1) + bytes) & NonZero(number));
#endif
}

// What EndWithoutZeros's routines may leave in spill slots below their caller
// (32-bit x86 has eight vector registers and six free general ones, fewer
// than the values they hold).
inline constexpr std::size_t kEndFrame = 512;

}  // namespace zorvane::Des::text

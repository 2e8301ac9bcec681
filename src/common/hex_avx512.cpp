// Ships. Hex decoding with AVX-512 (VBMI's byte permutes as the digit
// table), 64 pairs at a time, for the long texts of decryption. Built with
// AVX-512 enabled (src/CMakeLists.txt), called only where
// common::cpu::HasAvx512().
#if ZORVANE_X86
#include <immintrin.h>

#include "common/hex_vectors.hpp"

namespace zorvane::common::hex {
namespace {

// Digit values of the characters 0 to 127, 0x80 for those that are no digit.
struct DigitTable {
    alignas(64) std::uint8_t value[128];
    alignas(64) std::uint8_t evenBytes[64];  // vpermt2b: the low byte of each 16-bit lane of two registers
};
constexpr DigitTable MakeDigitTable() {
    DigitTable t{};
    for (unsigned c = 0; c < 128; ++c) t.value[c] = DigitValue(c);
    for (unsigned i = 0; i < 64; ++i) t.evenBytes[i] = static_cast<std::uint8_t>(2 * i);
    return t;
}
constexpr DigitTable kDigitTable = MakeDigitTable();

}  // namespace

std::size_t DecodeAvx512(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) noexcept {
    const __m512i low = _mm512_load_si512(kDigitTable.value), high = _mm512_load_si512(kDigitTable.value + 64);
    const __m512i even = _mm512_load_si512(kDigitTable.evenBytes);
    const __m512i weights = _mm512_set1_epi16(0x0110);
    // Bit 7 of a lane is set when the character or its value is not a digit's.
    __m512i badLanes = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 64 <= pairs; i += 64) {
        const __m512i ca = _mm512_loadu_si512(in + 2 * i), cb = _mm512_loadu_si512(in + 2 * i + 64);
        const __m512i a = _mm512_permutex2var_epi8(low, ca, high), b = _mm512_permutex2var_epi8(low, cb, high);
        badLanes = _mm512_ternarylogic_epi64(badLanes, _mm512_or_si512(ca, cb), _mm512_or_si512(a, b), 0xFE);
        _mm512_storeu_si512(out + i, _mm512_permutex2var_epi8(_mm512_maddubs_epi16(a, weights), even,
                                                              _mm512_maddubs_epi16(b, weights)));
    }
    *bad = _mm512_movepi8_mask(badLanes) != 0;
    return i;
}

}  // namespace zorvane::common::hex
#endif

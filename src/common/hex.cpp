#include "common/hex.hpp"

#include <array>

#include "common/cpu.hpp"

#if ZORVANE_X86
#include <emmintrin.h>
#define ZORVANE_HEX_SSE2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define ZORVANE_HEX_SIMD128 1
#endif

namespace zorvane::common::hex {
namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// Digit value of every byte; 0x80 marks a byte that is no hex digit.
constexpr std::array<std::uint8_t, 256> MakeValues() {
    std::array<std::uint8_t, 256> v{};
    for (unsigned c = 0; c < 256; ++c) {
        v[c] = c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
               : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
               : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                                      : 0x80;
    }
    return v;
}
constexpr auto kValues = MakeValues();

inline std::uint8_t Value(char c) { return kValues[static_cast<unsigned char>(c)]; }

void EncodeScalar(const char* digits, const std::uint8_t* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0F];
    }
}

bool DecodeScalar(const char* in, std::size_t pairs, std::uint8_t* out) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::uint8_t hi = Value(in[2 * i]), lo = Value(in[2 * i + 1]);
        bad |= hi | lo;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return (bad & 0x80) == 0;
}

#if ZORVANE_HEX_SSE2
// Nibble to digit: '0' + n, plus the gap to the letters when n > 9.
__attribute__((target("sse2"))) inline __m128i Digits(__m128i n, char letterGap) {
    const __m128i big = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(big, _mm_set1_epi8(letterGap)));
}

// 16 bytes at a time, then 8 if as many are left (the one block of a short
// text); returns how many bytes it encoded.
__attribute__((target("sse2"))) std::size_t EncodeSse2(char letterGap, const std::uint8_t* in,
                                                       std::size_t n, char* out) {
    const __m128i low = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = Digits(_mm_and_si128(_mm_srli_epi16(v, 4), low), letterGap);
        const __m128i lo = Digits(_mm_and_si128(v, low), letterGap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
    if (i + 8 <= n) {  // one DES block
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = Digits(_mm_and_si128(_mm_srli_epi16(v, 4), low), letterGap);
        const __m128i lo = Digits(_mm_and_si128(v, low), letterGap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        i += 8;
    }
    return i;
}

// Values of 16 characters; the lanes that are no hex digit are set in *bad.
__attribute__((target("sse2"))) inline __m128i Values(__m128i c, __m128i* bad) {
    // Unsigned range tests with signed compares: c - lo + 0x80 < 0x80 + count.
    const __m128i isDigit = _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x80 - '0')),
                                           _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i isLetter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(0x80 - 'a')),
                                            _mm_set1_epi8(static_cast<char>(0x80 + 6)));
    *bad = _mm_or_si128(*bad, _mm_andnot_si128(_mm_or_si128(isDigit, isLetter), _mm_set1_epi8(-1)));
    const __m128i digit = _mm_and_si128(isDigit, _mm_sub_epi8(c, _mm_set1_epi8('0')));
    const __m128i letter = _mm_and_si128(isLetter, _mm_sub_epi8(folded, _mm_set1_epi8('a' - 10)));
    return _mm_or_si128(digit, letter);
}

// Pairs of nibble values (high first) to bytes, in the low half of each 16-bit lane.
__attribute__((target("sse2"))) inline __m128i JoinPairs(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(v, 8));
}

// 16 pairs at a time, then 8 if as many are left; returns how many it
// decoded, *bad telling whether any
// of their characters was no digit.
__attribute__((target("sse2"))) std::size_t DecodeSse2(const char* in, std::size_t pairs, std::uint8_t* out,
                                                       bool* bad) {
    __m128i badLanes = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), &badLanes);
        const __m128i b = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), &badLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(JoinPairs(a), JoinPairs(b)));
    }
    if (i + 8 <= pairs) {  // one DES block
        const __m128i a = Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), &badLanes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(JoinPairs(a), _mm_setzero_si128()));
        i += 8;
    }
    *bad = _mm_movemask_epi8(badLanes) != 0;
    return i;
}

__attribute__((target("sse2"))) std::size_t CheckSse2(const char* in, std::size_t n, bool* bad) {
    __m128i badLanes = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), &badLanes);
    }
    *bad = _mm_movemask_epi8(badLanes) != 0;
    return i;
}
#endif

#if ZORVANE_HEX_SIMD128
// WebAssembly SIMD: the SSE2 decoding above, with unsigned compares.
inline v128_t Values(v128_t c, v128_t* bad) {
    const v128_t isDigit = wasm_u8x16_lt(wasm_i8x16_sub(c, wasm_i8x16_splat('0')), wasm_i8x16_splat(10));
    const v128_t folded = wasm_v128_or(c, wasm_i8x16_splat(0x20));
    const v128_t isLetter = wasm_u8x16_lt(wasm_i8x16_sub(folded, wasm_i8x16_splat('a')), wasm_i8x16_splat(6));
    *bad = wasm_v128_or(*bad, wasm_v128_not(wasm_v128_or(isDigit, isLetter)));
    return wasm_v128_or(wasm_v128_and(isDigit, wasm_i8x16_sub(c, wasm_i8x16_splat('0'))),
                        wasm_v128_and(isLetter, wasm_i8x16_sub(folded, wasm_i8x16_splat('a' - 10))));
}

inline v128_t JoinPairs(v128_t v) {
    return wasm_v128_or(wasm_i16x8_shl(wasm_v128_and(v, wasm_i16x8_splat(0x00FF)), 4), wasm_u16x8_shr(v, 8));
}

std::size_t DecodeSimd128(const char* in, std::size_t pairs, std::uint8_t* out, bool* bad) {
    v128_t badLanes = wasm_i8x16_splat(0);
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const v128_t a = Values(wasm_v128_load(in + 2 * i), &badLanes);
        const v128_t b = Values(wasm_v128_load(in + 2 * i + 16), &badLanes);
        wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(JoinPairs(a), JoinPairs(b)));
    }
    if (i + 8 <= pairs) {  // one DES block
        const v128_t a = Values(wasm_v128_load(in + 2 * i), &badLanes);
        wasm_v128_store64_lane(out + i, wasm_u8x16_narrow_i16x8(JoinPairs(a), JoinPairs(a)), 0);
        i += 8;
    }
    *bad = wasm_v128_any_true(badLanes);
    return i;
}
#endif

void Encode(const char* digits, char letterGap, const std::uint8_t* in, std::size_t n, char* out) {
    std::size_t done = 0;
#if ZORVANE_HEX_SSE2
    if (n >= 8 && common::cpu::HasSse2()) done = EncodeSse2(letterGap, in, n, out);
#else
    (void)letterGap;
#endif
    EncodeScalar(digits, in + done, n - done, out + 2 * done);
}

}  // namespace

void EncodeUpper(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    Encode(kUpper, 'A' - '0' - 10, in, n, out);
}

void EncodeLower(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    Encode(kLower, 'a' - '0' - 10, in, n, out);
}

bool Decode(const char* in, std::size_t pairs, std::uint8_t* out) noexcept {
    std::size_t done = 0;
    bool bad = false;
#if ZORVANE_HEX_SSE2
    if (pairs >= 8 && common::cpu::HasSse2()) done = DecodeSse2(in, pairs, out, &bad);
#elif ZORVANE_HEX_SIMD128
    if (pairs >= 8) done = DecodeSimd128(in, pairs, out, &bad);
#endif
    return DecodeScalar(in + 2 * done, pairs - done, out + done) && !bad;
}

bool AllDigits(const char* in, std::size_t n) noexcept {
    std::size_t done = 0;
    bool bad = false;
#if ZORVANE_HEX_SSE2
    if (n >= 16 && common::cpu::HasSse2()) done = CheckSse2(in, n, &bad);
#endif
    unsigned flags = 0;
    for (std::size_t i = done; i < n; ++i) flags |= Value(in[i]);
    return (flags & 0x80) == 0 && !bad;
}

std::size_t FirstNonDigit(const char* in, std::size_t n) noexcept {
    if (AllDigits(in, n)) {
        return n;
    }
    std::size_t i = 0;
    while (i < n && (Value(in[i]) & 0x80) == 0) ++i;
    return i;
}

}  // namespace zorvane::common::hex

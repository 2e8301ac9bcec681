#include "common/hex.hpp"

#include <array>
#include <atomic>

#include "common/cpu.hpp"

#if ZORVANE_X86
#include <immintrin.h>
#define ZORVANE_HEX_SSE2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define ZORVANE_HEX_SIMD128 1
#endif

namespace zorvane::common::hex {
namespace {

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

// The digit of a nibble by arithmetic, not by an index into a digit string:
// the bytes encoded are cipher bytes on their way out and digests, and an
// address taken from them would show them to a cache observer. (9 - n) >> 8
// is all ones exactly when n > 9.
inline char Digit(unsigned n, unsigned letterGap) {
    return static_cast<char>('0' + n + (((9u - n) >> 8) & letterGap));
}

void EncodeScalar(unsigned letterGap, const std::uint8_t* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = Digit(in[i] >> 4u, letterGap);
        out[2 * i + 1] = Digit(in[i] & 0x0Fu, letterGap);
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

// The long texts of decryption, 32 and 64 pairs at a time, where the CPU has
// the instructions (common::cpu): built for them by the target attribute,
// called only where they run. Each returns how many pairs it decoded and
// sets *bad when any of their characters was no digit.

// Values of 32 characters by range tests (unsigned, through the minimum);
// the lanes that are no hex digit are set in *bad.
__attribute__((target("avx2"))) inline __m256i Values32(__m256i c, __m256i* bad) {
    const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    *bad = _mm256_or_si256(*bad, _mm256_xor_si256(_mm256_or_si256(isDigit, isLetter), _mm256_set1_epi8(-1)));
    return _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, isDigit);
}

__attribute__((target("avx2"))) std::size_t DecodeAvx2(const char* in, std::size_t pairs, std::uint8_t* out,
                                                       bool* bad) {
    // A pair's value is 16 * high + low: one multiply-add of neighbouring bytes.
    const __m256i weights = _mm256_set1_epi16(0x0110);
    __m256i badLanes = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = Values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)), &badLanes);
        const __m256i b = Values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)), &badLanes);
        const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
        // packus works within 128-bit halves: quarters 0, 2, 1, 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    *bad = !_mm256_testz_si256(badLanes, badLanes);
    return i;
}

// Digit values of the characters 0 to 127, 0x80 for those that are no digit.
struct DigitTable {
    alignas(64) std::uint8_t value[128];
    alignas(64) std::uint8_t evenBytes[64];  // vpermt2b: the low byte of each 16-bit lane of two registers
};
constexpr DigitTable MakeDigitTable() {
    DigitTable t{};
    for (unsigned c = 0; c < 128; ++c) t.value[c] = MakeValues()[c];
    for (unsigned i = 0; i < 64; ++i) t.evenBytes[i] = static_cast<std::uint8_t>(2 * i);
    return t;
}
constexpr DigitTable kDigitTable = MakeDigitTable();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t DecodeAvx512(const char* in, std::size_t pairs,
                                                                               std::uint8_t* out, bool* bad) {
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

void Encode(char letterGap, const std::uint8_t* in, std::size_t n, char* out) {
    std::size_t done = 0;
#if ZORVANE_HEX_SSE2
    if (n >= 8 && common::cpu::HasSse2()) done = EncodeSse2(letterGap, in, n, out);
#endif
    EncodeScalar(static_cast<unsigned char>(letterGap), in + done, n - done, out + 2 * done);
}

}  // namespace

void EncodeUpper(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    Encode('A' - '0' - 10, in, n, out);
}

void EncodeLower(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    Encode('a' - '0' - 10, in, n, out);
}

// Kept in a constant-initialised atomic, not a guarded static (see
// common/cpu.cpp); 0xFF until first asked.
namespace {
constinit std::atomic<unsigned char> knownWidest{0xFF};

[[gnu::noinline, gnu::cold]] Vectors FirstWidest() noexcept {
    const Vectors widest = common::cpu::HasAvx512() ? Vectors::Avx512
                           : common::cpu::HasAvx2() ? Vectors::Avx2
                           : common::cpu::HasSse2() ? Vectors::Sse2
                                                    : Vectors::None;
    knownWidest.store(static_cast<unsigned char>(widest), std::memory_order_relaxed);
    return widest;
}
}  // namespace

Vectors Widest() noexcept {
    const unsigned char widest = knownWidest.load(std::memory_order_relaxed);
    return widest != 0xFF ? static_cast<Vectors>(widest) : FirstWidest();
}

bool Decode(const char* in, std::size_t pairs, std::uint8_t* out) noexcept {
    return Decode(in, pairs, out, Widest());
}

bool Decode(const char* in, std::size_t pairs, std::uint8_t* out, Vectors widest) noexcept {
    std::size_t done = 0;
    bool bad = false;
#if ZORVANE_HEX_SSE2
    if (pairs >= 8 && widest >= Vectors::Sse2) {
        bool badWide = false;
        if (pairs >= 64 && widest == Vectors::Avx512) {
            done = DecodeAvx512(in, pairs, out, &badWide);
        } else if (pairs >= 32 && widest >= Vectors::Avx2) {
            done = DecodeAvx2(in, pairs, out, &badWide);
        }
        done += DecodeSse2(in + 2 * done, pairs - done, out + done, &bad);
        bad |= badWide;
        if (done == pairs) {
            return !bad;
        }
    }
#elif ZORVANE_HEX_SIMD128
    (void)widest;
    if (pairs >= 8) done = DecodeSimd128(in, pairs, out, &bad);
#else
    (void)widest;
#endif
    return DecodeScalar(in + 2 * done, pairs - done, out + done) && !bad;
}

bool DecodeLeading(const char* in, std::size_t pairs, std::size_t bytes, std::uint8_t* out) noexcept {
    if (!Decode(in, bytes, out, Widest())) {
        return false;
    }
#if ZORVANE_HEX_SSE2
    // The pairs after them, with 16 characters that end where they end (the
    // ones before are checked again): one step for a short tail.
    if (pairs > bytes && 2 * pairs >= 16 && common::cpu::HasSse2()) {
        bool bad = false;
        CheckSse2(in + 2 * pairs - 16, 16, &bad);
        return !bad;
    }
#endif
    return AllDigits(in + 2 * bytes, 2 * (pairs - bytes));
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

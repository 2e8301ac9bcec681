// Ships. Hex text in plain code, and the one place that chooses the vector
// code of hex_*.cpp by what the CPU has (common/hex_vectors.hpp).
#include "common/hex.hpp"

#include <array>

#include "common/cpu.hpp"
#include "common/hex_vectors.hpp"

namespace zorvane::common::hex {
namespace {

// Digit value of every byte; 0x80 marks a byte that is no hex digit.
constexpr std::array<std::uint8_t, 256> MakeValues() {
    std::array<std::uint8_t, 256> v{};
    for (unsigned c = 0; c < 256; ++c) v[c] = DigitValue(c);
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

// The widest set the decoder may use, from the one answer of common::cpu.
Vectors Widest() noexcept {
    const common::cpu::Features cpu = common::cpu::Features::This();
    return cpu.avx512 ? Vectors::Avx512 : cpu.avx2 ? Vectors::Avx2 : cpu.sse2 ? Vectors::Sse2 : Vectors::None;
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

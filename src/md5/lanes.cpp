#include "md5/lanes.hpp"

#include <cstring>
#include <string_view>

#include "common/cpu.hpp"
#include "md5/scalar.hpp"

#if defined(__wasm_simd128__)
#include "md5/lanes_impl.hpp"
#endif

namespace zorvane::md5::lanes {

#if defined(__wasm_simd128__)
void DigestHexManySimd128(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count,
                          char* hex) noexcept {
    Many<4>(texts, offsets, count, hex);
}
#endif

void DigestOne(const std::uint8_t* text, std::size_t size, std::uint8_t digest[16]) noexcept {
    const auto d = scalar::Digest(std::string_view(reinterpret_cast<const char*>(text), size));
    std::memcpy(digest, d.data(), d.size());
}

Width Best() noexcept {
#if defined(__wasm_simd128__)
    return Width::Four;
#elif ZORVANE_X86
    const common::cpu::Features cpu = common::cpu::Features::This();
    return cpu.avx512 ? Width::Sixteen : cpu.avx2 ? Width::Eight : cpu.sse2 ? Width::Four : Width::One;
#else
    return Width::One;
#endif
}

void DigestHexMany(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count, char* hex,
                   Width width) noexcept {
    // One text costs the lanes as much as a whole set of texts would.
    if (count < 2) width = Width::One;
    switch (width) {
#if defined(__wasm_simd128__)
        case Width::Four: return DigestHexManySimd128(texts, offsets, count, hex);
#elif ZORVANE_X86
        case Width::Four: return DigestHexManySse2(texts, offsets, count, hex);
        case Width::Eight: return DigestHexManyAvx2(texts, offsets, count, hex);
        case Width::Sixteen: return DigestHexManyAvx512(texts, offsets, count, hex);
#endif
        default: break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto* text = reinterpret_cast<const char*>(texts + offsets[i]);
        scalar::DigestHex(std::string_view(text, offsets[i + 1] - offsets[i]), hex + 32 * i);
    }
}

}  // namespace zorvane::md5::lanes

// Ships. The MD5 lanes of AVX-512: 16 texts side by side.
#include "md5/lanes.hpp"
#include "md5/lanes_impl.hpp"

namespace zorvane::md5::lanes {

void DigestHexManyAvx512(const std::uint8_t* texts, const std::size_t* offsets, std::size_t count,
                      char* hex) noexcept {
    Many<16>(texts, offsets, count, hex);
}

}  // namespace zorvane::md5::lanes

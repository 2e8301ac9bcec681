#include "md5/parts.hpp"

#include <algorithm>
#include <cstring>

namespace zorvane::md5::parts {

void Start(std::uint32_t words[4], std::uint8_t pending[64]) noexcept {
    for (int i = 0; i < 4; ++i) words[i] = scalar::kInitialState[i];
    std::memset(pending, 0, 64);
}

std::uint64_t Add(std::uint32_t words[4], std::uint8_t pending[64], std::uint64_t size, const std::uint8_t* text,
                  std::size_t n) noexcept {
    if (n == 0) {
        return size;
    }
    std::size_t held = static_cast<std::size_t>(size % 64);
    size += n;
    if (held > 0) {  // complete the pending block first
        const std::size_t take = std::min<std::size_t>(64 - held, n);
        std::memcpy(pending + held, text, take);
        text += take;
        n -= take;
        held += take;
        if (held < 64) {
            return size;
        }
        scalar::AddBlocks(words, pending, 1);
    }
    scalar::AddBlocks(words, text, n / 64);
    if (n % 64 != 0) {
        std::memcpy(pending, text + n / 64 * 64, n % 64);
    }
    return size;
}

}  // namespace zorvane::md5::parts

#include "Des/text.hpp"

#include <cstring>
#include <new>

#include <zorvane/zorvane.hpp>

#include "Des/bitslice.hpp"
#include "common/hex.hpp"
#include "common/messages.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::text {
namespace {
// Blocks enciphered per round trip through the stack buffer: a multiple of
// every bitsliced width.
constexpr std::size_t kChunkBlocks = 256;
}  // namespace

std::string EncryptToHex(std::string_view text, const Des::table_des::Schedule& schedule) {
    if (!text.empty() && text.back() == '\0') {
        throw Exception(common::messages::kLastCharNull);
    }
    const std::size_t whole = text.size() / 8, tail = text.size() % 8;
    const std::size_t blocks = whole + (tail != 0);
    if (blocks > std::string().max_size() / 16) {
        throw std::bad_alloc();
    }
    std::string hex(16 * blocks, '\0');
    // The text is copied a chunk at a time into a stack buffer, the last
    // chunk zero-padded, so that short texts go through the cipher as one
    // group of blocks.
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    char* out = hex.data();
    std::uint8_t buffer[8 * kChunkBlocks];
    std::size_t used = 0;
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t n = blocks - done < kChunkBlocks ? blocks - done : kChunkBlocks;
        const std::size_t bytes = 8 * n, have = text.size() - 8 * done;
        if (have >= bytes) {
            std::memcpy(buffer, in + 8 * done, bytes);
        } else {
            std::memcpy(buffer, in + 8 * done, have);
            std::memset(buffer + have, 0, bytes - have);
        }
        // Long runs go to hex straight from the bitsliced pass.
        const std::size_t fused = Des::bitslice::EncryptToHex(schedule, buffer, out + 16 * done, n);
        if (fused < n) {
            Des::table_des::EncryptBlocks(schedule, buffer + 8 * fused, buffer + 8 * fused, n - fused);
            common::hex::EncodeUpper(buffer + 8 * fused, 8 * (n - fused), out + 16 * (done + fused));
        }
        used = bytes > used ? bytes : used;
        done += n;
    }
    common::SecureWipe(buffer, used);
    return hex;
}

std::string EncryptToHex(std::string_view text, std::string_view key) {
    if (!text.empty() && text.back() == '\0') {
        throw Exception(common::messages::kLastCharNull);
    }
    const Des::table_des::TextSchedule schedule(key);
    return EncryptToHex(text, schedule.s);
}

std::string HexToCipherBlocks(std::string_view hex) {
    const std::size_t pairs = hex.size() / 2, bytes = pairs / 8 * 8;
    std::string blocks(bytes, '\0');
    const bool ok = common::hex::Decode(hex.data(), bytes, reinterpret_cast<std::uint8_t*>(blocks.data())) &&
                    common::hex::AllDigits(hex.data() + 2 * bytes, 2 * (pairs - bytes));
    if (!ok) {
        throw Exception(common::messages::kNotHex);
    }
    return blocks;
}

void DecryptInPlace(std::string& blocks, const Des::table_des::Schedule& schedule) noexcept {
    auto* p = reinterpret_cast<std::uint8_t*>(blocks.data());
    Des::table_des::DecryptBlocks(schedule, p, p, blocks.size() / 8);
    std::size_t end = blocks.size();
    while (end > 0 && p[end - 1] == 0) --end;
    blocks.resize(end);
}

void DecryptInPlace(std::string& blocks, std::string_view key) noexcept {
    const Des::table_des::TextSchedule schedule(key);
    DecryptInPlace(blocks, schedule.s);
}

}  // namespace zorvane::Des::text

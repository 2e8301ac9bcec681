#include "Des/text.hpp"

#include <cstdint>
#include <cstring>

#include "Des/bitslice.hpp"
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
// Blocks enciphered per round trip through the stack buffer: a multiple of
// every bitsliced width.
constexpr std::size_t kChunkBlocks = 256;
}  // namespace

Status EncryptHex(std::string_view text, const Key& key, common::Output& out) noexcept {
    if (!text.empty() && text.back() == '\0') {
        return Status::LastCharNull;
    }
    const std::size_t blocks = text.size() / 8 + (text.size() % 8 != 0);
    if (blocks == 0) {
        return Status::Ok;
    }
    if (blocks > SIZE_MAX / 16) {
        return Status::OutOfMemory;
    }
    char* hex = out.Reserve(16 * blocks);
    if (hex == nullptr) {
        return Status::OutOfMemory;
    }
    // The text is copied a chunk at a time into a stack buffer, the last
    // chunk zero-padded, so that short texts go through the cipher as one
    // group of blocks.
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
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
            const std::size_t fused = bitslice::EncryptToHex(schedule, buffer, hex + 16 * done, n);
            if (fused < n) {
                table_des::EncryptBlocks(schedule, buffer + 8 * fused, buffer + 8 * fused, n - fused);
                common::hex::EncodeUpper(buffer + 8 * fused, 8 * (n - fused), hex + 16 * (done + fused));
            }
            used = bytes > used ? bytes : used;
            done += n;
        }
        common::SecureWipe(buffer, used);
    });
    return Status::Ok;
}

Status DecryptHex(std::string_view hex, const Key& key, common::Output& out) noexcept {
    const std::size_t pairs = hex.size() / 2, bytes = pairs / 8 * 8;
    // The pairs of a partial last block are checked first: a bad one fails
    // the call before any memory is asked for.
    if (!common::hex::AllDigits(hex.data() + 2 * bytes, 2 * (pairs - bytes))) {
        return Status::NotHex;
    }
    if (bytes == 0) {
        return Status::Ok;
    }
    auto* plain = reinterpret_cast<std::uint8_t*>(out.Reserve(bytes));
    if (plain == nullptr) {
        return Status::OutOfMemory;
    }
    if (!common::hex::Decode(hex.data(), bytes, plain)) {
        return Status::NotHex;
    }
    // Every pair has converted: only now is the key read.
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
        table_des::DecryptBlocks(schedule, plain, plain, bytes / 8);
    });
    std::size_t end = bytes;
    while (end > 0 && plain[end - 1] == 0) --end;
    out.Trim(end);
    return Status::Ok;
}

}  // namespace zorvane::Des::text

#include "Des/text.hpp"

#include <cstring>

#include "Des/blocks.hpp"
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

// The text zero-padded to whole blocks, enciphered to hex.
void EncryptPaddedHex(std::string_view text, const Key& key, char* hex) noexcept {
    if (text.empty()) {
        return;
    }
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
        blocks::EncryptToHex(schedule, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), hex);
    });
}

// Converts the pairs of `hex` to the cipher bytes of its whole blocks in
// `cipher`, checking a partial last block's pairs after them, so that every
// pair is looked at in text order; on failure wipes what it wrote.
bool DecodeWholeBlocks(std::string_view hex, std::uint8_t* cipher, std::size_t bytes) noexcept {
    if (common::hex::DecodeLeading(hex.data(), hex.size() / 2, bytes, cipher)) {
        return true;
    }
    common::SecureWipe(cipher, bytes);
    return false;
}

}  // namespace

Status EncryptHex(std::string_view text, const Key& key, char* hex) noexcept {
    if (!text.empty() && text.back() == '\0') {
        return Status::LastCharNull;
    }
    EncryptPaddedHex(text, key, hex);
    return Status::Ok;
}

void EncryptBlocksHex(std::string_view blocks, const Key& key, char* hex) noexcept {
    EncryptPaddedHex(blocks, key, hex);
}

Status DecryptHex(std::string_view hex, const Key& key, std::uint8_t* plain, std::size_t& size) noexcept {
    size = 0;
    const std::size_t bytes = DecryptedBound(hex.size());
    if (!DecodeWholeBlocks(hex, plain, bytes)) {
        return Status::NotHex;
    }
    if (bytes == 0) {
        return Status::Ok;
    }
    // Every pair has converted: only now is the key read.
    KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
        blocks::Decrypt(schedule, plain, plain, bytes / 8);
    });
    std::size_t end = bytes;
    while (end > 0 && plain[end - 1] == 0) --end;
    size = end;
    return Status::Ok;
}

Status DecryptHexBlocks(std::string_view hex, const Key& key, std::uint8_t* plain) noexcept {
    const std::size_t bytes = hex.size() / 2;
    if (!DecodeWholeBlocks(hex, plain, bytes)) {
        return Status::NotHex;
    }
    if (bytes != 0) {
        KeyReader::WithRounds(key, [&](const table_des::Schedule& schedule) {
            blocks::Decrypt(schedule, plain, plain, bytes / 8);
        });
    }
    return Status::Ok;
}

}  // namespace zorvane::Des::text

// The C++ API: each service on its module's fast routines. The platform
// frames (C, Windows DLL) sit on top of these three functions.
#include <zorvane/zorvane.hpp>

#include "Des/table_des.hpp"
#include "Des/text.hpp"
#include "common/hex.hpp"
#include "md5/one_pass.hpp"

namespace zorvane {

std::string MD5PrintString(std::string_view text) {
    const md5::Md5Digest digest = md5::one_pass::Digest(text);
    std::string hex(2 * digest.size(), '\0');
    common::hex::EncodeLower(digest.data(), digest.size(), hex.data());
    return hex;
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    return Des::text::EncryptToHex(text, key);
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    // Every pair is converted before the key is looked at.
    std::string plain = Des::text::HexToCipherBlocks(hex);
    Des::text::DecryptInPlace(plain, key);
    return plain;
}

struct TextCipher::Schedule {
    explicit Schedule(std::string_view key) : table(key) {}
    Des::table_des::TextSchedule table;
};

TextCipher::TextCipher(std::string_view key) : schedule_(std::make_unique<Schedule>(key)) {}

TextCipher::~TextCipher() = default;
TextCipher::TextCipher(TextCipher&&) noexcept = default;
TextCipher& TextCipher::operator=(TextCipher&&) noexcept = default;

std::string TextCipher::EncryptHex(std::string_view text) const {
    return Des::text::EncryptToHex(text, schedule_->table.s);
}

std::string TextCipher::DecryptHex(std::string_view hex) const {
    std::string plain = Des::text::HexToCipherBlocks(hex);
    Des::text::DecryptInPlace(plain, schedule_->table.s);
    return plain;
}

}  // namespace zorvane

// The C++ API: each service on its module's fast routines. The platform
// frames (C, Windows DLL) sit on top of these three functions.
#include <zorvane/zorvane.hpp>

#include "../des_fast.hpp"
#include "../des_text.hpp"
#include "../md5.hpp"
#include "../md5_fast.hpp"

namespace zorvane {

std::string MD5PrintString(std::string_view text) {
    return DigestToLowerHex(md5_fast::Digest(text));
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    return des_text::EncryptToHex(text, key);
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    // Every pair is converted before the key is looked at.
    std::string plain = des_text::HexToCipherBlocks(hex);
    des_text::DecryptInPlace(plain, key);
    return plain;
}

struct TextCipher::Schedule {
    explicit Schedule(std::string_view key) : table(key) {}
    des_fast::TextSchedule table;
};

TextCipher::TextCipher(std::string_view key) : schedule_(std::make_unique<Schedule>(key)) {}

TextCipher::~TextCipher() = default;
TextCipher::TextCipher(TextCipher&&) noexcept = default;
TextCipher& TextCipher::operator=(TextCipher&&) noexcept = default;

std::string TextCipher::EncryptHex(std::string_view text) const {
    return des_text::EncryptToHex(text, schedule_->table.s);
}

std::string TextCipher::DecryptHex(std::string_view hex) const {
    std::string plain = des_text::HexToCipherBlocks(hex);
    des_text::DecryptInPlace(plain, schedule_->table.s);
    return plain;
}

}  // namespace zorvane

// The C++ API: each service is its module's routines run in order. The
// platform frames (C, Windows DLL) sit on top of these three functions.
#include <zorvane/zorvane.hpp>

#include "../Des.hpp"
#include "../inner.hpp"
#include "../md5.hpp"

namespace zorvane {

std::string MD5PrintString(std::string_view text) {
    return DigestToLowerHex(DigestOfText(text));
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    std::string cipher = EncryptTextBlocks(text, key);
    std::string hex = CipherToUpperHex(cipher);
    inner::SecureWipe(cipher.data(), cipher.size());
    return hex;
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    // Every pair is converted before the key is looked at.
    std::string cipher = HexToCipherBytes(hex);
    std::string plain = DecryptTextBlocks(cipher, key);
    inner::SecureWipe(cipher.data(), cipher.size());
    return plain;
}

struct TextCipher::Schedule {
    DesSubkeyTable table;
};

TextCipher::TextCipher(std::string_view key) : schedule_(std::make_unique<Schedule>()) {
    DesBuildTextKey(key, schedule_->table);
}

TextCipher::~TextCipher() = default;
TextCipher::TextCipher(TextCipher&&) noexcept = default;
TextCipher& TextCipher::operator=(TextCipher&&) noexcept = default;

std::string TextCipher::EncryptHex(std::string_view text) const {
    std::string cipher = EncryptTextBlocks(text, schedule_->table);
    std::string hex = CipherToUpperHex(cipher);
    inner::SecureWipe(cipher.data(), cipher.size());
    return hex;
}

std::string TextCipher::DecryptHex(std::string_view hex) const {
    std::string cipher = HexToCipherBytes(hex);
    std::string plain = DecryptTextBlocks(cipher, schedule_->table);
    inner::SecureWipe(cipher.data(), cipher.size());
    return plain;
}

}  // namespace zorvane

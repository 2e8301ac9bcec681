// The C++ API: each service on its module's fast routines. The platform
// frames (C, Windows DLL) sit on top of these three functions.
#include <zorvane/zorvane.hpp>

#include "../des_fast.hpp"
#include "../des_text.hpp"
#include "../inner.hpp"
#include "../md5.hpp"
#include "../md5_fast.hpp"
#include "../messages.hpp"

namespace zorvane {
namespace {

// Round keys that wipe themselves when the call is done with them.
struct WipedSchedule {
    des_fast::Schedule s;
    WipedSchedule() = default;
    WipedSchedule(const WipedSchedule&) = delete;
    WipedSchedule& operator=(const WipedSchedule&) = delete;
    ~WipedSchedule() { des_fast::WipeSchedule(s); }
};

}  // namespace

std::string MD5PrintString(std::string_view text) {
    return DigestToLowerHex(md5_fast::Digest(text));
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    if (!text.empty() && text.back() == '\0') {
        throw Exception(messages::kLastCharNull);  // before any round key is built
    }
    WipedSchedule schedule;
    des_fast::BuildTextSchedule(key, schedule.s);
    return des_text::EncryptToHex(text, schedule.s);
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    // Every pair is converted before the key is looked at.
    std::string plain = des_text::HexToCipherBlocks(hex);
    des_text::DecryptInPlace(plain, key);
    return plain;
}

struct TextCipher::Schedule {
    WipedSchedule table;
};

TextCipher::TextCipher(std::string_view key) : schedule_(std::make_unique<Schedule>()) {
    des_fast::BuildTextSchedule(key, schedule_->table.s);
}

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

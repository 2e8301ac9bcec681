#include "Zorvane/frame.hpp"

#include <cstring>

#include "Des/text.hpp"
#include "common/wipe.hpp"

namespace zorvane::frame {
namespace {
constexpr char kEmptyResult[1] = {};
}

std::string Md5Text(const char* text) { return MD5PrintString(Argument(text)); }

std::string EncryptText(const char* text, const char* key) {
    const std::string_view keyText = Argument(key);
    return EncryStrHex(Argument(text), keyText);
}

std::string DecryptText(const char* hex, const char* key) {
    // Every pair is converted before the key is read.
    std::string plain = Des::text::HexToCipherBlocks(Argument(hex));
    Des::text::DecryptInPlace(plain, Argument(key));
    return plain;
}

void ResultSlot::Release() noexcept {
    common::SecureWipe(text_.data(), text_.size());
    std::string().swap(text_);
}

const char* ResultSlot::HandBack(std::string&& result) noexcept {
    text_ = std::move(result);
    // A short string is copied by the move, not stolen, and its bytes would
    // stay in the caller's dead temporary; it may be a plain text.
    result.resize(result.capacity());
    common::SecureWipe(result.data(), result.size());
    return text_.empty() ? kEmptyResult : text_.c_str();
}

const char* StaticMessage(const char* what) noexcept {
    if (std::strcmp(what, common::messages::kLastCharNull) == 0) {
        return common::messages::kLastCharNull;
    }
    if (std::strcmp(what, common::messages::kOutOfMemory) == 0) {
        return common::messages::kOutOfMemory;
    }
    return common::messages::kNotHex;  // the modules throw no other message
}

}  // namespace zorvane::frame

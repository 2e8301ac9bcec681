// The C++ API: each service on its module's fast routines, which report a
// failure as a status; this boundary alone turns one into an exception. The
// platform frames (C, Windows DLL) call the same routines through frame.cpp.
#include <zorvane/zorvane.hpp>

#include <new>

#include "Des/table_des.hpp"
#include "Des/text.hpp"
#include "common/output.hpp"
#include "common/status.hpp"
#include "md5/one_pass.hpp"

namespace zorvane {
namespace {

using common::Status;

// The result string, sized once to what the service asks for. std::string
// reports exhaustion by throwing; here it becomes the service's status, and
// leaves by Raise below.
class StringOutput final : public common::Output {
public:
    explicit StringOutput(std::string& result) noexcept : result_(result) {}
    char* Reserve(std::size_t n) noexcept override {
        if (n > result_.max_size()) {
            return nullptr;
        }
        try {
            result_.resize(n);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return result_.data();
    }
    void Trim(std::size_t n) noexcept override { result_.resize(n); }  // shrinks in place

private:
    std::string& result_;
};

// The API's report of a failure, as zorvane.hpp documents it.
[[noreturn]] void Raise(Status status) {
    if (status == Status::OutOfMemory) {
        throw std::bad_alloc();
    }
    throw Exception(common::Message(status));
}

template <class Service>
std::string Run(Service&& service) {
    std::string result;
    StringOutput out(result);
    if (const Status status = service(out); status != Status::Ok) {
        Raise(status);
    }
    return result;
}

}  // namespace

std::string MD5PrintString(std::string_view text) {
    return Run([&](common::Output& out) { return md5::one_pass::DigestHex(text, out); });
}

std::string EncryStrHex(std::string_view text, std::string_view key) {
    return Run([&](common::Output& out) { return Des::text::EncryptHex(text, Des::text::Key::Text(key), out); });
}

std::string DecryStrHex(std::string_view hex, std::string_view key) {
    return Run([&](common::Output& out) { return Des::text::DecryptHex(hex, Des::text::Key::Text(key), out); });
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
    const auto key = Des::text::Key::Rounds(schedule_->table.s);
    return Run([&](common::Output& out) { return Des::text::EncryptHex(text, key, out); });
}

std::string TextCipher::DecryptHex(std::string_view hex) const {
    const auto key = Des::text::Key::Rounds(schedule_->table.s);
    return Run([&](common::Output& out) { return Des::text::DecryptHex(hex, key, out); });
}

}  // namespace zorvane

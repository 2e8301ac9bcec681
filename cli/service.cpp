#include "service.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace zorvane::cli {
namespace {

// A status that is about this process, not about the record.
const char* MessageOf(zorvane_status status) {
    if (status == ZORVANE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    return zorvane_status_message(status);
}

bool Holds(std::string_view text, char c) noexcept {
    return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

}  // namespace

const char* TextService::JudgePlain(std::string_view plain, bool& noText, char* problem,
                                    std::size_t problemSize) const {
    // Cutting or splitting the text would give a wrong record that looks right.
    const bool zero = Holds(plain, '\0');
    noText = zero;
    switch (carrier_) {
        case Carrier::Line:
            if (Holds(plain, '\n') || zero) {
                return "the decrypted text holds a newline or a zero byte, which a line cannot carry (use -z)";
            }
            break;
        case Carrier::NullTerminated:
            if (zero) {
                return "the decrypted text holds a zero byte, which -z records cannot carry";
            }
            break;
        case Carrier::CsvField:
            if (zero) {
                return "the decrypted text holds a zero byte, which a CSV field cannot carry";
            }
            break;
    }
    if (utf8_) {
        if (const std::size_t at = FirstNonUtf8(plain); at != 0) {
            noText = true;
            std::snprintf(problem, problemSize, "not valid UTF-8 at byte %zu", at);
            return problem;
        }
    }
    return nullptr;
}

void TextService::ApplyMany(const char* texts, const std::vector<std::size_t>& offsets, Buffer& results,
                            std::vector<std::size_t>& resultOffsets, Verdicts& verdicts) const {
    const std::size_t count = offsets.size() - 1;
    verdicts.Reset(count);
    resultOffsets.resize(count + 1);
    results.Clear();
    if (count == 0) {
        resultOffsets[0] = 0;
        return;
    }
    // The capacity the core asks for: the sum of each text's size function.
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = offsets[i + 1] - offsets[i];
        std::size_t one = ZORVANE_MD5_HEX_SIZE;
        if (command_ == Command::Encrypt) {
            one = zorvane_encrypted_size(size);
            if (one == 0 && size != 0) {
                throw std::bad_alloc();  // a result no memory could hold
            }
        } else if (command_ == Command::Decrypt) {
            one = zorvane_decrypted_bound(size);
        }
        if (one > static_cast<std::size_t>(-1) - capacity) {
            throw std::bad_alloc();
        }
        capacity += one;
    }
    // And room past the end for a caller that copies in whole pieces.
    results.Reserve(capacity + kResultSlack);
    zorvane_status status = ZORVANE_OK;
    switch (command_) {
        case Command::Md5:
            status = zorvane_md5_hex_many(texts, offsets.data(), count, results.Data(), capacity);
            for (std::size_t i = 0; i <= count; ++i) {
                resultOffsets[i] = i * ZORVANE_MD5_HEX_SIZE;
            }
            break;
        case Command::Encrypt:
            verdicts.statuses.resize(count);
            status = zorvane_cipher_encrypt_hex_many(cipher_, texts, offsets.data(), count, results.Data(), capacity,
                                                     resultOffsets.data(), verdicts.statuses.data());
            break;
        case Command::Decrypt:
            verdicts.statuses.resize(count);
            status = zorvane_cipher_decrypt_hex_many(cipher_, texts, offsets.data(), count, results.Data(), capacity,
                                                     resultOffsets.data(), verdicts.statuses.data());
            break;
    }
    if (status != ZORVANE_OK) {
        // With the sizes above only memory can fail.
        throw std::bad_alloc();
    }
    results.Resize(resultOffsets[count]);
    if (command_ == Command::Md5) {
        return;
    }
    char problem[ZORVANE_HEX_PROBLEM_SIZE + 48];
    for (std::size_t i = 0; i < count; ++i) {
        const char* message = nullptr;
        bool noText = false;
        const std::string_view text(texts + offsets[i], offsets[i + 1] - offsets[i]);
        if (command_ == Command::Decrypt && strict_ && zorvane_hex_problem(text.data(), text.size(), problem) != 0) {
            message = problem;
        } else if (verdicts.statuses[i] != ZORVANE_OK) {
            message = MessageOf(verdicts.statuses[i]);
        } else if (command_ == Command::Decrypt) {
            const std::string_view plain(results.Data() + resultOffsets[i], resultOffsets[i + 1] - resultOffsets[i]);
            message = JudgePlain(plain, noText, problem, sizeof problem);
        }
        if (message != nullptr) {
            // Its bytes stay where they are, wiped; its result is empty.
            zorvane_wipe(results.Data() + resultOffsets[i], resultOffsets[i + 1] - resultOffsets[i]);
            verdicts.messages.emplace_back(message);
            verdicts.bad[i] = static_cast<std::uint32_t>(verdicts.messages.size());
            verdicts.noText[i] = noText ? 1 : 0;
        }
    }
}

namespace {

// 1 when a <= b, else 0, without a branch (both below 2^31).
constexpr std::uint32_t AtMost(std::uint32_t a, std::uint32_t b) noexcept { return ((b - a) >> 31) ^ 1u; }
constexpr std::uint32_t Within(std::uint32_t c, std::uint32_t low, std::uint32_t high) noexcept {
    return AtMost(low, c) & AtMost(c, high);
}
constexpr std::uint32_t Mask(std::uint32_t bit) noexcept { return 0u - bit; }
constexpr std::size_t WideMask(std::uint32_t bit) noexcept { return std::size_t{0} - bit; }

}  // namespace

std::size_t FirstNonUtf8(std::string_view text) noexcept {
    // The bytes still owed to the sequence being read, and the range the next
    // one must be in (narrower after E0, ED, F0 and F4).
    std::uint32_t owed = 0;
    std::uint32_t low = 0x80;
    std::uint32_t high = 0xBF;
    std::size_t start = 0;  // of the sequence being read
    std::size_t bad = 0;    // the first bad sequence's place, from 1
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = static_cast<unsigned char>(text[i]);
        const std::uint32_t inside = Mask(AtMost(1, owed));  // a continuation byte is due
        const std::uint32_t two = Within(c, 0xC2, 0xDF);
        const std::uint32_t three = Within(c, 0xE0, 0xEF);
        const std::uint32_t four = Within(c, 0xF0, 0xF4);
        const std::uint32_t leadOk = AtMost(c, 0x7F) | two | three | four;
        const std::uint32_t ok = (inside & Within(c, low, high)) | (~inside & leadOk);
        const std::uint32_t e0 = Within(c, 0xE0, 0xE0);
        const std::uint32_t ed = Within(c, 0xED, 0xED);
        const std::uint32_t f0 = Within(c, 0xF0, 0xF0);
        const std::uint32_t f4 = Within(c, 0xF4, 0xF4);
        const std::uint32_t leadLow = (Mask(e0) & 0xA0u) | (Mask(f0) & 0x90u) | (~Mask(e0 | f0) & 0x80u);
        const std::uint32_t leadHigh = (Mask(ed) & 0x9Fu) | (Mask(f4) & 0x8Fu) | (~Mask(ed | f4) & 0xBFu);
        const std::size_t insideWide = WideMask(AtMost(1, owed));
        start = (insideWide & start) | (~insideWide & i);
        owed = (inside & (owed - 1)) | (~inside & (two | (three << 1) | (four * 3)));
        low = (inside & 0x80u) | (~inside & leadLow);
        high = (inside & 0xBFu) | (~inside & leadHigh);
        bad |= WideMask(static_cast<std::uint32_t>(bad == 0)) & WideMask(ok ^ 1u) & (start + 1);
    }
    // A sequence cut short by the end of the text.
    bad |= WideMask(static_cast<std::uint32_t>(bad == 0)) & WideMask(AtMost(1, owed)) & (start + 1);
    return bad;
}

bool DigestMatches(std::string_view text, std::string_view digest, bool& valid) noexcept {
    valid = false;
    if (digest.size() != ZORVANE_MD5_HEX_SIZE) {
        return false;
    }
    char computed[ZORVANE_MD5_HEX_SIZE];
    zorvane_md5_hex(text.data(), text.size(), computed);
    bool same = true;
    for (std::size_t i = 0; i < ZORVANE_MD5_HEX_SIZE; ++i) {
        char c = digest[i];
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
        same = same && c == computed[i];
    }
    valid = true;
    return same;
}

}  // namespace zorvane::cli

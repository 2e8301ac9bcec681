// UTF-16 and UTF-8, and the system's errors in the tool's words, for the
// Windows files of the operating-system interface.
#include "platform_windows.hpp"

#include <string>
#include <string_view>

#include "errors.hpp"
#include "platform.hpp"

namespace zorvane::cli::platform {

// Converts strings between UTF-16 and UTF-8 and turns Windows error codes into thrown IoError
// messages. Failures pass from FailToOpen, which picks out directories, to Fail, which joins the
// caller's words to the text from Reason; that text comes from a fixed table or from the system,
// whose UTF-16 goes through Utf8. Nothing here keeps state between calls, and the error code is
// always passed in, not fetched.
std::string Utf8(const wchar_t* text, std::size_t size) {
    std::string out;
    out.reserve(size);
    ToUtf8(text, size, [&](char c) { out.push_back(c); });
    return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::wstring Wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
        const std::uint8_t lead = byte(i);
        // Zero marks a byte that cannot lead: a stray continuation byte, C0 and C1 (only overlong
        // forms), or F5 and above (beyond U+10FFFF).
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                                         : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms and values past U+10FFFF are refused too. Only one byte is skipped, so
        // decoding resumes at the very next one: E0 80 80 gives three U+FFFD.
        if (length == 0 || (length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        if (c < 0x10000) {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            // A surrogate pair carries 20 bits, ten in each half: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        i += length;
    }
    return out;
}

// The reasons a user meets most, in the words the tool gives on every
// system, so that messages (and scripts that read them) are the same; the
// system's own text for the others.
std::string Reason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return "Broken pipe";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        default:
            break;
    }
    // Stays null if FormatMessageW fails, and LocalFree accepts null; otherwise the system
    // allocates the buffer and it must be freed here.
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = size != 0 ? Utf8(text, size) : "";
    LocalFree(text);
    // System messages usually end with a full stop and a line break, so the blanks must go before
    // the stop can be found.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    if (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

[[noreturn]] void Fail(const std::string& what, DWORD error) { throw IoError(what + ": " + Reason(error)); }

namespace {

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has every bit set, so without the first test a missing path would pass as
    // a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

[[noreturn]] void FailToOpen(const std::string& what, const std::wstring& path, DWORD error) {
    // Windows reports opening a directory as a plain file as access denied, which would otherwise
    // read "Permission denied".
    if (error == ERROR_ACCESS_DENIED && IsDirectory(path)) {
        throw IoError(what + ": Is a directory");
    }
    Fail(what, error);
}

}  // namespace zorvane::cli::platform

// The hex checks of the core API: zorvane_hex_check, which tells whether a
// hex text is well formed and where its first problem is, and
// zorvane_hex_problem, that problem as one line of English.
#include <zorvane/core.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "core/args.hpp"
#include "common/hex.hpp"
#include "common/messages.hpp"

namespace zorvane::core {
namespace {

// zorvane_hex_check of the whole text, reading the pairs only from `checked`
// on: the bytes before it are taken as digits.
zorvane_hex_form CheckFrom(const char* hex, std::size_t hex_size, std::size_t checked,
                           std::size_t* position) noexcept {
    std::size_t at = 0;
    zorvane_hex_form form = ZORVANE_HEX_WHOLE;
    if (hex == nullptr && hex_size != 0) {
        SetSize(position, 0);
        return ZORVANE_HEX_NO_TEXT;
    }
    const std::size_t paired = hex_size / 2 * 2;
    checked = std::min(checked, paired);
    const std::size_t bad = checked + common::hex::FirstNonDigit(hex + checked, paired - checked);
    if (bad < paired) {
        form = ZORVANE_HEX_NOT_A_DIGIT;
        at = bad + 1;
    } else if (hex_size % 2 != 0) {
        form = ZORVANE_HEX_UNPAIRED_LAST;
        at = hex_size;
    } else if (hex_size % 16 != 0) {
        form = ZORVANE_HEX_PARTIAL_BLOCK;
        at = hex_size / 16 * 16 + 1;
    }
    SetSize(position, at);
    return form;
}

// The line of zorvane_hex_problem into `out` (ZORVANE_HEX_PROBLEM_SIZE
// bytes); its length.
std::size_t ProblemLine(const char* hex, std::size_t hex_size, std::size_t checked, char* out) noexcept {
    namespace messages = common::messages;
    std::size_t position = 0;
    int n = 0;
    switch (CheckFrom(hex, hex_size, checked, &position)) {
        case ZORVANE_HEX_WHOLE:
            break;
        case ZORVANE_HEX_NOT_A_DIGIT: {
            // Printable ASCII as itself in quotes; anything else (and the quote
            // and backslash, which would read ambiguously) as \xNN.
            const auto byte = static_cast<unsigned char>(hex[position - 1]);
            char shown[8];
            if (byte >= 0x20 && byte < 0x7F && byte != '\'' && byte != '\\') {
                std::snprintf(shown, sizeof shown, "'%c'", byte);
            } else {
                std::snprintf(shown, sizeof shown, "\\x%02X", byte);
            }
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, messages::kHexNotADigit, position, shown);
            break;
        }
        case ZORVANE_HEX_UNPAIRED_LAST: {
            const bool digit = common::hex::FirstNonDigit(hex + hex_size - 1, 1) == 1;
            const char* format = hex_size == 1 ? (digit ? messages::kHexLoneDigit : messages::kHexLoneByte)
                                               : (digit ? messages::kHexUnpairedDigit : messages::kHexUnpairedByte);
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, format, hex_size);
            break;
        }
        case ZORVANE_HEX_PARTIAL_BLOCK:
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, messages::kHexPartialBlock, hex_size % 16);
            break;
        case ZORVANE_HEX_NO_TEXT:
            n = std::snprintf(out, ZORVANE_HEX_PROBLEM_SIZE, messages::kHexNoText, hex_size);
            break;
    }
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n);
}

}  // namespace
}  // namespace zorvane::core

using namespace zorvane;

extern "C" {

ZORVANE_API zorvane_hex_form zorvane_hex_check(const char* hex, size_t hex_size, size_t* position) {
    return core::CheckFrom(hex, hex_size, 0, position);
}

ZORVANE_API size_t zorvane_hex_problem(const char* hex, size_t hex_size, char out[ZORVANE_HEX_PROBLEM_SIZE]) {
    return zorvane_hex_problem_from(hex, hex_size, 0, out);
}

ZORVANE_API size_t zorvane_hex_problem_from(const char* hex, size_t hex_size, size_t checked,
                                            char out[ZORVANE_HEX_PROBLEM_SIZE]) {
    if (out == nullptr) {  // the length alone
        char line[ZORVANE_HEX_PROBLEM_SIZE];
        return core::ProblemLine(hex, hex_size, checked, line);
    }
    return core::ProblemLine(hex, hex_size, checked, out);
}

}  // extern "C"

#include "service.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvane::cli {
namespace {

// A status that is about this process, not about the record.
const char* MessageOf(zorvane_status status) {
    if (status == ZORVANE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    return zorvane_status_message(status);
}

// Whether a decrypted text holds a newline, and a zero byte: every byte is
// looked at, with no branch on it (16 at a time where SSE2 is there).
void Look(std::string_view text, bool& newline, bool& zero) noexcept {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    unsigned newlines = 0;
    unsigned zeros = 0;
#if defined(__SSE2__)
    const __m128i newlineBytes = _mm_set1_epi8('\n');
    const __m128i zeroBytes = _mm_setzero_si128();
    __m128i anyNewline = _mm_setzero_si128();
    __m128i anyZero = _mm_setzero_si128();
    for (; size - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        anyNewline = _mm_or_si128(anyNewline, _mm_cmpeq_epi8(bytes, newlineBytes));
        anyZero = _mm_or_si128(anyZero, _mm_cmpeq_epi8(bytes, zeroBytes));
    }
    newlines = static_cast<unsigned>(_mm_movemask_epi8(anyNewline));
    zeros = static_cast<unsigned>(_mm_movemask_epi8(anyZero));
#endif
    for (; i < size; ++i) {
        newlines |= static_cast<unsigned>(data[i] == '\n');
        zeros |= static_cast<unsigned>(data[i] == '\0');
    }
    newline = newlines != 0;
    zero = zeros != 0;
}

}  // namespace

const char* TextService::JudgePlain(std::string_view plain, bool& noText, char* problem,
                                    std::size_t problemSize) const {
    PlainFacts facts;
    Look(plain, facts.newline, facts.zero);
    if (utf8_) {
        facts.notUtf8 = FirstNonUtf8(plain);
    }
    return JudgeFacts(facts, noText, problem, problemSize);
}

const char* TextService::JudgeFacts(const PlainFacts& facts, bool& noText, char* problem,
                                    std::size_t problemSize) const {
    // Cutting or splitting the text would give a wrong record that looks right.
    const bool zero = facts.zero;
    noText = zero;
    switch (carrier_) {
        case Carrier::Line:
            if (facts.newline || zero) {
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
    if (utf8_ && facts.notUtf8 != 0) {
        noText = true;
        std::snprintf(problem, problemSize, "not valid UTF-8 at byte %zu", facts.notUtf8);
        return problem;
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
    // Most batches decrypt to texts that every carrier can take: one look at
    // all of them says so, and then none needs a look of its own.
    bool judgeEach = utf8_;
    if (command_ == Command::Decrypt && !judgeEach) {
        bool newline = false;
        bool zero = false;
        Look(results.View(), newline, zero);
        judgeEach = zero || (newline && carrier_ == Carrier::Line);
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
        } else if (command_ == Command::Decrypt && judgeEach) {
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

void Utf8Scan::Feed(std::string_view piece) noexcept {
    // The bytes still owed to the sequence being read, and the range the next
    // one must be in (narrower after E0, ED, F0 and F4).
    std::uint32_t owed = owed_;
    std::uint32_t low = low_;
    std::uint32_t high = high_;
    std::size_t start = start_;  // of the sequence being read
    std::size_t bad = bad_;      // the first bad sequence's place, from 1
    for (std::size_t k = 0; k < piece.size(); ++k) {
        const std::size_t i = seen_ + k;
        const std::uint32_t c = static_cast<unsigned char>(piece[k]);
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
    owed_ = owed;
    low_ = low;
    high_ = high;
    start_ = start;
    bad_ = bad;
    seen_ += piece.size();
}

std::size_t Utf8Scan::Result() const noexcept {
    // A sequence cut short by the end of the text.
    return bad_ | (WideMask(static_cast<std::uint32_t>(bad_ == 0)) & WideMask(AtMost(1, owed_)) & (start_ + 1));
}

std::size_t FirstNonUtf8(std::string_view text) noexcept {
    Utf8Scan scan;
    scan.Feed(text);
    return scan.Result();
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

namespace {

// A call of the core that only a fault of the tool or no memory can fail.
void Require(zorvane_status status) {
    if (status == ZORVANE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (status != ZORVANE_OK) {
        throw std::logic_error(zorvane_status_message(status));
    }
}

bool IsHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The core's line for a small stand-in of the text, with its first number
// (a place or a count, which the stand-in has small) made the text's own.
void Renumber(const char* stand, std::size_t standSize, std::uint64_t number, char* out, std::size_t outSize) {
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    zorvane_hex_problem(stand, standSize, line);
    const char* digits = line;
    while (*digits != '\0' && (*digits < '0' || *digits > '9')) {
        ++digits;
    }
    const char* after = digits;
    while (*after >= '0' && *after <= '9') {
        ++after;
    }
    std::snprintf(out, outSize, "%.*s%llu%s", static_cast<int>(digits - line), line,
                  static_cast<unsigned long long>(number), after);
}

}  // namespace

TextStream::TextStream(const TextService& service) : service_(service) {
    switch (service_.command_) {
        case Command::Md5:
            Require(zorvane_md5_init(&state_.md5));
            break;
        case Command::Encrypt:
            Require(zorvane_encrypt_stream_init(&state_.encrypt, service_.cipher_));
            break;
        case Command::Decrypt:
            Require(zorvane_decrypt_stream_init(&state_.decrypt, service_.cipher_));
            break;
    }
}

TextStream::~TextStream() {
    zorvane_wipe(&state_, sizeof state_);
    zorvane_wipe(last_, sizeof last_);
}

void TextStream::Update(const char* data, std::size_t size, Buffer& out) {
    if (size == 0) {
        return;
    }
    std::size_t made = 0;
    switch (service_.command_) {
        case Command::Md5:
            Require(zorvane_md5_update(&state_.md5, data, size));
            break;
        case Command::Encrypt:
            out.ReserveMore(zorvane_encrypt_stream_update_size(&state_.encrypt, size));
            Require(zorvane_encrypt_stream_update(&state_.encrypt, data, size, out.End(),
                                                  out.Capacity() - out.Size(), &made));
            out.Grow(made);
            break;
        case Command::Decrypt: {
            // --strict words the first byte that is no hex digit. Hex is no
            // secret: it is looked at as it is.
            if (service_.strict_ && firstBad_ == ~std::uint64_t{0}) {
                // In an even number of bytes every byte is paired.
                std::size_t at = 0;
                const std::size_t even = size & ~std::size_t{1};
                if (zorvane_hex_check(data, even, &at) == ZORVANE_HEX_NOT_A_DIGIT) {
                    firstBad_ = given_ + at - 1;
                    firstBadByte_ = data[at - 1];
                } else if (even != size && !IsHexDigit(data[even])) {
                    firstBad_ = given_ + even;
                    firstBadByte_ = data[even];
                }
            }
            // The last 16 bytes, for the line of a partial block or an unpaired last byte.
            if (size >= sizeof last_) {
                std::memcpy(last_, data + size - sizeof last_, sizeof last_);
            } else {
                std::memmove(last_, last_ + size, sizeof last_ - size);
                std::memcpy(last_ + sizeof last_ - size, data, size);
            }
            if (refused_) {
                break;
            }
            out.ReserveMore(zorvane_decrypt_stream_update_size(&state_.decrypt, size));
            char* plain = out.End();
            const zorvane_status status =
                zorvane_decrypt_stream_update(&state_.decrypt, data, size, plain, out.Capacity() - out.Size(), &made);
            if (status == ZORVANE_NOT_HEX) {
                refused_ = true;  // the stream is over; the rest of the text is only looked at
                break;
            }
            Require(status);
            const std::string_view piece(plain, made);
            bool newline = false;
            bool zero = false;
            Look(piece, newline, zero);
            newline_ = newline_ || newline;
            if (firstZero_ == ~std::uint64_t{0}) {
                if (const void* zero = made == 0 ? nullptr : std::memchr(plain, '\0', made)) {
                    firstZero_ = produced_ + static_cast<std::size_t>(static_cast<const char*>(zero) - plain);
                }
            }
            if (service_.utf8_) {
                utf8_.Feed(piece);
            }
            produced_ += made;
            out.Grow(made);
            break;
        }
    }
    given_ += size;
}

const char* TextStream::Final(Buffer& out, std::uint64_t& drop, bool& noText) {
    drop = 0;
    noText = false;
    std::size_t made = 0;
    switch (service_.command_) {
        case Command::Md5:
            out.ReserveMore(ZORVANE_MD5_HEX_SIZE);
            Require(zorvane_md5_final(&state_.md5, out.End()));
            out.Grow(ZORVANE_MD5_HEX_SIZE);
            return nullptr;
        case Command::Encrypt: {
            out.ReserveMore(zorvane_encrypt_stream_final_size(&state_.encrypt));
            const zorvane_status status =
                zorvane_encrypt_stream_final(&state_.encrypt, out.End(), out.Capacity() - out.Size(), &made);
            if (status == ZORVANE_LAST_CHAR_NULL) {
                return zorvane_status_message(status);
            }
            Require(status);
            out.Grow(made);
            return nullptr;
        }
        case Command::Decrypt:
            break;
    }
    unsigned long long zeros = 0;
    if (!refused_) {
        Require(zorvane_decrypt_stream_final(&state_.decrypt, nullptr, 0, &made, &zeros));
    }
    const std::uint64_t pairedEnd = given_ & ~std::uint64_t{1};
    if (service_.strict_) {
        // The first problem, as the core words it for the whole text.
        if (firstBad_ < pairedEnd) {
            // Its pair as the only pair of a text (the byte before it in a
            // pair is a digit), which the core words with the place 1 or 2.
            const bool second = (firstBad_ & 1) != 0;
            const char pair[2] = {second ? '0' : firstBadByte_, second ? firstBadByte_ : '0'};
            Renumber(pair, 2, firstBad_ + 1, problem_, sizeof problem_);
            return problem_;
        }
        if ((given_ & 1) != 0) {
            // "N hex digits (or bytes): the last one is unpaired".
            const char stand[3] = {'0', '0', last_[sizeof last_ - 1]};
            Renumber(stand, 3, given_, problem_, sizeof problem_);
            return problem_;
        }
        if (const std::size_t partial = static_cast<std::size_t>(given_ % 16); partial != 0) {
            zorvane_hex_problem(last_ + sizeof last_ - partial, partial, problem_);
            return problem_;
        }
    }
    if (refused_) {
        return zorvane_status_message(ZORVANE_NOT_HEX);
    }
    TextService::PlainFacts facts;
    facts.newline = newline_;
    facts.zero = firstZero_ < produced_ - zeros;
    facts.notUtf8 = service_.utf8_ ? utf8_.Result() : 0;
    drop = zeros;
    return service_.JudgeFacts(facts, noText, problem_, sizeof problem_);
}

}  // namespace zorvane::cli

// The one text service a run applies to every record or field, through the
// batch calls of the core API, into buffers that are reused from batch to batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zorvane/core.h>

#include "buffer.hpp"
#include "options.hpp"

namespace zorvane::cli {

// Where a decrypted text goes, which decides the bytes it may not hold.
enum class Carrier {
    Line,           // a record that ends at a newline: no newline, no zero byte
    NullTerminated, // a -z record: no zero byte
    CsvField,       // a field, quoted where needed: no zero byte
};

// Which texts of a batch were bad, and why.
struct Verdicts {
    std::vector<std::uint32_t> bad;      // for each text: 0, or 1 + its message's index
    std::vector<std::string> messages;
    std::vector<unsigned char> noText;   // hex that decrypted to bytes that are no text (a zero byte, or not UTF-8)
    std::vector<zorvane_status> statuses;  // room for the core's

    void Reset(std::size_t count) {
        bad.assign(count, 0);
        noText.assign(count, 0);
        messages.clear();
    }
};

class TextService {
public:
    // `cipher` is the run's key (not used by md5); `strict` refuses every hex
    // text that is not well formed (decrypt).
    // `utf8` refuses a decrypted text that is not valid UTF-8.
    TextService(Command command, const zorvane_cipher* cipher, bool strict, Carrier carrier,
                bool utf8 = false) noexcept
        : command_(command), cipher_(cipher), strict_(strict), utf8_(utf8), carrier_(carrier) {}

    // The results of many texts, text i being texts[offsets[i], offsets[i + 1]),
    // in one pass of the core's batch calls: result i is
    // results[resultOffsets[i], resultOffsets[i + 1]). A bad text (one the
    // core refuses, hex that --strict refuses, a plain text the carrier or
    // --utf8 refuses) gets its message in `verdicts` and its result bytes
    // wiped. `results` keeps kResultSlack bytes of room past the last
    // result. May run on several threads at once. Throws std::bad_alloc.
    static constexpr std::size_t kResultSlack = 64;
    void ApplyMany(const char* texts, const std::vector<std::size_t>& offsets, Buffer& results,
                   std::vector<std::size_t>& resultOffsets, Verdicts& verdicts) const;

    // What a decrypted text holds, for a judgement on it.
    struct PlainFacts {
        bool newline = false;
        bool zero = false;           // a zero byte, trailing zeros not counted
        std::size_t notUtf8 = 0;     // FirstNonUtf8 of the text
    };
    // A decrypted text that the output cannot carry: its message, else null.
    const char* JudgeFacts(const PlainFacts& facts, bool& noText, char* problem, std::size_t problemSize) const;

private:
    friend class TextStream;
    const char* JudgePlain(std::string_view plain, bool& noText, char* problem, std::size_t problemSize) const;

    Command command_;
    const zorvane_cipher* cipher_;
    bool strict_;
    bool utf8_;
    Carrier carrier_;
};

// The UTF-8 check of FirstNonUtf8 over a text given in pieces.
class Utf8Scan {
public:
    void Feed(std::string_view piece) noexcept;
    // 0 when the text given so far is valid UTF-8, else FirstNonUtf8's place.
    std::size_t Result() const noexcept;

private:
    std::uint32_t owed_ = 0;
    std::uint32_t low_ = 0x80;
    std::uint32_t high_ = 0xBF;
    std::size_t start_ = 0;
    std::size_t bad_ = 0;
    std::size_t seen_ = 0;
};

// One text too long to hold, through the core's stream calls in pieces of
// any size, with the same result and the same verdict as ApplyMany gives
// the whole text.
class TextStream {
public:
    explicit TextStream(const TextService& service);
    ~TextStream();
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // The next bytes of the text; what they add to the result is appended
    // to `out`.
    void Update(const char* data, std::size_t size, Buffer& out);
    // The end of the text: the rest of the result appended to `out`. Returns
    // the message of a bad text, else null; `drop` is the number of bytes at
    // the end of the result that are no part of it (decryption's trailing
    // zeros). Valid until the stream is destroyed.
    const char* Final(Buffer& out, std::uint64_t& drop, bool& noText);

private:
    const TextService& service_;
    union {
        zorvane_md5_state md5;
        zorvane_encrypt_stream encrypt;
        zorvane_decrypt_stream decrypt;
    } state_;
    std::uint64_t given_ = 0;      // bytes of the text so far
    std::uint64_t firstBad_ = ~std::uint64_t{0};  // decrypt: the first byte that is no hex digit
    char firstBadByte_ = 0;
    char last_[16] = {};           // decrypt: the text's last 16 bytes, for --strict's messages
    bool refused_ = false;         // decrypt: the core found a pair that is no hex
    std::uint64_t produced_ = 0;   // decrypt: plain bytes given out
    std::uint64_t firstZero_ = ~std::uint64_t{0};
    bool newline_ = false;
    Utf8Scan utf8_;
    char problem_[ZORVANE_HEX_PROBLEM_SIZE + 48] = {};
};

// 0 when `text` is valid UTF-8 (RFC 3629: no overlong form, no surrogate,
// nothing above U+10FFFF), else the place, from 1, of the first byte of the
// first sequence that is not. The bytes may be a plain text: they are read
// without a branch or an index that depends on them.
std::size_t FirstNonUtf8(std::string_view text) noexcept;

// Whether a stored digest (32 hex digits of either case) is the MD5 of the
// text; false also when `digest` is no digest. `valid` tells which.
bool DigestMatches(std::string_view text, std::string_view digest, bool& valid) noexcept;

}  // namespace zorvane::cli

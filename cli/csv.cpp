#include "csv.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvane::cli {

namespace {

// The first byte of data[at, end) that is `a` or `b`, else end.
inline std::size_t FindEither(const char* data, std::size_t at, std::size_t end, char a, char b) noexcept {
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const unsigned hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, wantA), _mm_cmpeq_epi8(bytes, wantB))));
        if (hits != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        at += 16;
    }
#endif
    while (at < end && data[at] != a && data[at] != b) {
        ++at;
    }
    return at;
}

// The last `c` in data[from, to), else null.
inline const char* FindLast(const char* data, std::size_t from, std::size_t to, char c) noexcept {
    for (std::size_t i = to; i > from; --i) {
        if (data[i - 1] == c) {
            return data + i - 1;
        }
    }
    return nullptr;
}

}  // namespace

void CsvScanner::Start(std::size_t skip) noexcept {
    state_ = State::FieldStart;
    fieldQuoted_ = false;
    blank_ = false;
    fieldBegin_ = skip;
    fields_ = 0;
    bodyEnd_ = 0;
    newlines_ = 0;
}

bool CsvScanner::Scan(const char* data, std::size_t begin, std::size_t& at, std::size_t end,
                      std::vector<CsvField>& fields) {
    State state = state_;
    const char delimiter = delimiter_;
    auto endField = [&](std::size_t fieldEnd) {
        fields.push_back({fieldBegin_, fieldEnd, fieldQuoted_});
        ++fields_;
        fieldBegin_ = fieldEnd + 1;
        fieldQuoted_ = false;
    };
    while (at < end) {
        const char c = data[at];
        switch (state) {
            case State::FieldStart:
                if (c == '"') {
                    fieldQuoted_ = true;
                    state = State::Quoted;
                    ++at;
                    continue;
                }
                state = State::Plain;
                [[fallthrough]];
            case State::Plain:
                // The hot loop: most bytes are in unquoted fields.
                at = FindEither(data, at, end, delimiter, '\n');
                if (at == end) {
                    continue;
                }
                break;
            case State::Quoted:
                // To the next quote, counting the newlines on the way.
                at = FindEither(data, at, end, '"', '\n');
                while (at != end && data[at] == '\n') {
                    ++newlines_;
                    at = FindEither(data, at + 1, end, '"', '\n');
                }
                if (at != end) {
                    state = State::AfterQuote;
                    ++at;
                }
                continue;
            case State::AfterQuote:
                if (c == '"') {  // a doubled quote
                    state = State::Quoted;
                    ++at;
                    continue;
                }
                if (c != delimiter && c != '\n') {
                    state = State::Plain;
                    continue;
                }
                break;
        }
        // At a delimiter or a newline outside quotes.
        const std::size_t offset = at - begin;
        if (data[at] == delimiter) {
            endField(offset);
            state = State::FieldStart;
            ++at;
            continue;
        }
        std::size_t bodyEnd = offset;
        if (bodyEnd > fieldBegin_ && data[at - 1] == '\r') {
            --bodyEnd;
        }
        blank_ = fields_ == 0 && bodyEnd == fieldBegin_ && !fieldQuoted_;
        endField(bodyEnd);
        ++newlines_;
        bodyEnd_ = bodyEnd;
        state_ = State::FieldStart;
        ++at;
        return true;
    }
    state_ = state;
    return false;
}

void CsvScanner::Finish(std::size_t size, std::vector<CsvField>& fields) {
    fields.push_back({fieldBegin_, size, fieldQuoted_});
    ++fields_;
    bodyEnd_ = size;
}

void CsvBoundaries::Scan(const char* data, std::size_t size) noexcept {
    std::size_t at = scanned_;
    bool quoted = quoted_;
    while (at < size) {
        const auto* quote = static_cast<const char*>(std::memchr(data + at, '"', size - at));
        if (quoted) {
            if (quote == nullptr) {
                at = size;
                break;
            }
            const std::size_t q = static_cast<std::size_t>(quote - data);
            if (q + 1 == size) {
                at = q;  // a doubled quote or the closing one: the next byte tells
                break;
            }
            quoted = data[q + 1] == '"';
            at = q + (quoted ? 2 : 1);
            continue;
        }
        // Outside quotes every newline ends a record.
        const std::size_t stop = quote == nullptr ? size : static_cast<std::size_t>(quote - data);
        if (const char* newline = FindLast(data, at, stop, '\n')) {
            lastEnd_ = static_cast<std::size_t>(newline - data) + 1;
        }
        if (quote == nullptr) {
            at = size;
            break;
        }
        // A quote opens a field only at its start: a record's, or after a delimiter.
        const std::size_t q = stop;
        const bool afterMark = inputStart_ && q == 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
        quoted = q == 0 || data[q - 1] == delimiter_ || data[q - 1] == '\n' || afterMark;
        at = q + 1;
    }
    quoted_ = quoted;
    scanned_ = at;
}

void CsvBoundaries::Cut(std::size_t end) noexcept {
    scanned_ -= end < scanned_ ? end : scanned_;
    lastEnd_ = 0;
    inputStart_ = inputStart_ && end == 0;
}

CsvReader::CsvReader(platform::File& file, char delimiter, FlushPoint* flush, std::size_t block)
    : input_(file, flush, block), scanner_(delimiter) {}

bool CsvReader::Next(CsvRecord& record) {
    record.fields.clear();
    record.newlines = 0;
    record.unterminatedQuote = false;
    record.blank = false;
    std::size_t skip = 0;
    if (!started_) {
        started_ = true;
        while (input_.End() - begin_ < 3 && input_.ReadMore(begin_)) {
            begin_ -= input_.Shift();
        }
        if (input_.End() - begin_ >= 3 && std::memcmp(input_.Data() + begin_, "\xEF\xBB\xBF", 3) == 0) {
            skip = 3;
        }
    }
    scanner_.Start(skip);
    std::size_t at = begin_ + skip;
    for (;;) {
        if (scanner_.Scan(input_.Data(), begin_, at, input_.End(), record.fields)) {
            record.raw = {input_.Data() + begin_, at - begin_};
            record.bodyEnd = scanner_.BodyEnd();
            record.newlines = scanner_.Newlines();
            record.blank = scanner_.Blank();
            begin_ = at;
            return true;
        }
        const bool more = input_.ReadMore(begin_);
        at -= input_.Shift();
        begin_ -= input_.Shift();
        if (!more) {
            if (begin_ == input_.End()) {
                return false;
            }
            const std::size_t size = input_.End() - begin_;
            record.unterminatedQuote = scanner_.UnterminatedQuote();
            scanner_.Finish(size, record.fields);
            record.raw = {input_.Data() + begin_, size};
            record.bodyEnd = size;
            record.newlines = scanner_.Newlines();
            begin_ = input_.End();
            return true;
        }
    }
}

std::string_view FieldValue(std::string_view bytes, bool quoted, Buffer& scratch) {
    if (!quoted) {
        return bytes;
    }
    scratch.Clear();
    scratch.Reserve(bytes.size());
    std::size_t i = 1;  // after the opening quote
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c != '"') {
            scratch.Append(c);
            ++i;
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
            scratch.Append('"');
            i += 2;
        } else {  // the closing quote: the rest is data as it stands
            scratch.Append(bytes.substr(i + 1));
            break;
        }
    }
    return scratch.View();
}

bool NeedsQuotes(std::string_view value, char delimiter, bool onlyField) noexcept {
    const char* data = value.data();
    const std::size_t size = value.size();
    std::size_t i = 0;
    unsigned found = 0;
#if defined(__SSE2__)
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i newlines = _mm_set1_epi8('\n');
    __m128i any = _mm_setzero_si128();
    for (; size - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters), _mm_cmpeq_epi8(bytes, quotes)),
                                             _mm_or_si128(_mm_cmpeq_epi8(bytes, crs), _mm_cmpeq_epi8(bytes, newlines))));
    }
    found = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
    for (; i < size; ++i) {
        const char c = data[i];
        found |= static_cast<unsigned>((c == delimiter) | (c == '"') | (c == '\r') | (c == '\n'));
    }
    return found != 0 || (size == 0 && onlyField);
}

void AppendField(Buffer& out, std::string_view value, char delimiter, bool onlyField) {
    if (!NeedsQuotes(value, delimiter, onlyField)) {
        out.Append(value);
        return;
    }
    out.ReserveMore(value.size() + 2);
    out.Append('"');
    for (const char c : value) {
        if (c == '"') {
            out.Append('"');
        }
        out.Append(c);
    }
    out.Append('"');
}

}  // namespace zorvane::cli

#include "csv.hpp"

#include <cstring>

namespace zorvane::cli {

CsvReader::CsvReader(platform::File& file, char delimiter, FlushPoint* flush, std::size_t block)
    : input_(file, flush, block), delimiter_(delimiter) {}

bool CsvReader::Next(CsvRecord& record) {
    enum class State { FieldStart, Plain, Quoted, AfterQuote };
    State state = State::FieldStart;
    record.fields.clear();
    record.newlines = 0;
    record.unterminatedQuote = false;
    record.blank = false;
    std::size_t fieldBegin = 0;  // offsets from begin_, which moves when the buffer does
    bool fieldQuoted = false;
    if (!started_) {
        started_ = true;
        while (input_.End() - begin_ < 3 && input_.ReadMore(begin_)) {
            begin_ -= input_.Shift();
        }
        if (input_.End() - begin_ >= 3 && std::memcmp(input_.Data() + begin_, "\xEF\xBB\xBF", 3) == 0) {
            fieldBegin = 3;
        }
    }
    std::size_t at = begin_ + fieldBegin;
    const char delimiter = delimiter_;

    auto endField = [&](std::size_t end) {
        record.fields.push_back({fieldBegin, end, fieldQuoted});
        fieldBegin = end + 1;
        fieldQuoted = false;
    };
    for (;;) {
        const char* data = input_.Data();
        const std::size_t end = input_.End();
        while (at < end) {
            const char c = data[at];
            switch (state) {
                case State::FieldStart:
                    if (c == '"') {
                        fieldQuoted = true;
                        state = State::Quoted;
                        ++at;
                        continue;
                    }
                    state = State::Plain;
                    [[fallthrough]];
                case State::Plain: {
                    // The hot loop: most bytes are in unquoted fields.
                    std::size_t i = at;
                    while (i < end && data[i] != delimiter && data[i] != '\n') {
                        ++i;
                    }
                    at = i;
                    if (i == end) {
                        continue;
                    }
                    break;
                }
                case State::Quoted: {
                    const void* quote = std::memchr(data + at, '"', end - at);
                    const std::size_t stop = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - data) : end;
                    for (const char* p = data + at; (p = static_cast<const char*>(std::memchr(p, '\n', data + stop - p))); ++p) {
                        ++record.newlines;
                    }
                    at = stop;
                    if (quote != nullptr) {
                        state = State::AfterQuote;
                        ++at;
                    }
                    continue;
                }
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
            const std::size_t offset = at - begin_;
            if (data[at] == delimiter) {
                endField(offset);
                state = State::FieldStart;
                ++at;
                continue;
            }
            std::size_t bodyEnd = offset;
            if (bodyEnd > fieldBegin && data[at - 1] == '\r') {
                --bodyEnd;
            }
            record.blank = record.fields.empty() && bodyEnd == fieldBegin && !fieldQuoted;
            endField(bodyEnd);
            ++record.newlines;
            record.raw = {data + begin_, offset + 1};
            record.bodyEnd = bodyEnd;
            begin_ = at + 1;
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
            record.unterminatedQuote = state == State::Quoted;
            endField(size);
            record.raw = {input_.Data() + begin_, size};
            record.bodyEnd = size;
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

void AppendField(Buffer& out, std::string_view value, char delimiter, bool onlyField) {
    bool quote = value.empty() && onlyField;
    for (const char c : value) {
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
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

// CSV records (RFC 4180), streamed, with the place of every field in the
// record's bytes, so that a record can be written back byte for byte with
// only some of its fields changed.
//
// How fields are read, as Python's csv module reads them:
// - a field that begins with a quote is quoted: up to the next lone quote,
//   a doubled quote stands for one, and delimiters, carriage returns and
//   newlines are data;
// - anything after the closing quote, up to the delimiter, is data too
//   ("ab"c is abc);
// - a quote anywhere else is an ordinary character (1,Smith, "Bob" has the
//   field ` "Bob"`).
// A record ends at a newline outside quotes; a carriage return right before
// it belongs to the line ending (CRLF or LF). A lone carriage return
// elsewhere is data. A UTF-8 byte-order mark at the start of the input
// stays in the first record's raw bytes but is no part of its first field
// (as when Python reads the file as "utf-8-sig").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "buffer.hpp"
#include "records.hpp"

namespace zorvane::cli {

struct CsvField {
    std::size_t begin = 0;  // offsets into the record's raw bytes
    std::size_t end = 0;
    bool quoted = false;
};

struct CsvRecord {
    std::string_view raw;          // every byte, the line ending included
    std::size_t bodyEnd = 0;       // where the line ending starts (raw.size() when there is none)
    std::vector<CsvField> fields;  // at least one
    std::uint64_t newlines = 0;    // newline bytes in raw, the line ending's included
    bool unterminatedQuote = false;  // the input ended inside a quoted field
    // An empty line (nothing before its line break, LF or CRLF), which is no
    // record, as Python's csv module reads it: it has one empty field.
    bool blank = false;

    std::string_view FieldBytes(std::size_t i) const noexcept {
        return raw.substr(fields[i].begin, fields[i].end - fields[i].begin);
    }
};

class CsvReader {
public:
    CsvReader(platform::File& file, char delimiter, FlushPoint* flush, std::size_t block = InputBuffer::kBlock);

    // False at the end of the input. The views stay valid until the next call.
    bool Next(CsvRecord& record);
    std::uint64_t Consumed() const noexcept { return input_.Consumed(begin_); }

private:
    InputBuffer input_;
    char delimiter_;
    std::size_t begin_ = 0;
    bool started_ = false;  // past the byte-order mark, if any
};

// The value of a field: its bytes when it is not quoted (then `scratch` is
// not used), else its contents without the quotes, doubled quotes single.
std::string_view FieldValue(std::string_view bytes, bool quoted, Buffer& scratch);

// Appends a value as a field, quoted only when it must be: when it holds
// the delimiter, a quote, a carriage return or a newline, or when it is
// empty and the record's only field (an empty line would be no field).
void AppendField(Buffer& out, std::string_view value, char delimiter, bool onlyField);

}  // namespace zorvane::cli

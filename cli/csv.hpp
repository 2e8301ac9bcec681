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
#include <cstring>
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

// The reading of one record, field by field, which goes on where the bytes
// ran out: the one parser of the CSV rules above, for a stream and for
// bytes cut into whole records.
class CsvScanner {
public:
    explicit CsvScanner(char delimiter) noexcept : delimiter_(delimiter) {}

    // A record begins; its first field after `skip` bytes (a byte-order mark).
    void Start(std::size_t skip) noexcept;
    // Reads on through data[at, end) of the record that begins at `begin`,
    // its fields appended to `fields` (their offsets from `begin`). True at
    // the newline that ends it, with `at` after it; else false, with `at`
    // at `end`.
    bool Scan(const char* data, std::size_t begin, std::size_t& at, std::size_t end, std::vector<CsvField>& fields);
    // The input ends `size` bytes after the record's begin, inside it.
    void Finish(std::size_t size, std::vector<CsvField>& fields);

    std::size_t BodyEnd() const noexcept { return bodyEnd_; }
    std::uint64_t Newlines() const noexcept { return newlines_; }
    std::size_t Fields() const noexcept { return fields_; }
    bool Blank() const noexcept { return blank_; }
    bool UnterminatedQuote() const noexcept { return state_ == State::Quoted; }

private:
    enum class State : unsigned char { FieldStart, Plain, Quoted, AfterQuote };

    char delimiter_;
    State state_ = State::FieldStart;
    bool fieldQuoted_ = false;
    bool blank_ = false;
    std::size_t fieldBegin_ = 0;  // offsets from the record's begin
    std::size_t fields_ = 0;      // fields of the record so far
    std::size_t bodyEnd_ = 0;
    std::uint64_t newlines_ = 0;
};

// Every record of data[0, size), which begin at a record and end after one
// or at the end of the input (`inputStart`: a byte-order mark may come
// first): each(begin, size, scanner, unterminated) for each, its fields
// appended to `fields`.
template <class Each>
void ScanWholeRecords(const char* data, std::size_t size, char delimiter, bool inputStart,
                      std::vector<CsvField>& fields, Each&& each) {
    CsvScanner scanner(delimiter);
    std::size_t skip = inputStart && size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t begin = at;
        scanner.Start(skip);
        at += skip;
        skip = 0;
        bool unterminated = false;
        if (!scanner.Scan(data, begin, at, size, fields)) {
            unterminated = scanner.UnterminatedQuote();
            scanner.Finish(size - begin, fields);
            at = size;
        }
        each(begin, at - begin, scanner, unterminated);
    }
}

// Where the records of CSV bytes end, found from their quotes and
// newlines alone (a quote opens a field only at a field's start, which is
// known from the byte before it), without reading the fields: so that the
// bytes can be cut into whole records that are read elsewhere.
class CsvBoundaries {
public:
    // `inputStart`: the bytes begin the input, and a byte-order mark may come first.
    CsvBoundaries(char delimiter, bool inputStart) noexcept : delimiter_(delimiter), inputStart_(inputStart) {}

    // Bytes from data[0], the start of a record, to data[size]: those not
    // looked at before are. Then LastEnd() is the end of the last whole
    // record among them (0: none yet).
    void Scan(const char* data, std::size_t size) noexcept;
    std::size_t LastEnd() const noexcept { return lastEnd_; }
    // The bytes up to `end` (LastEnd(), or every byte looked at) are taken:
    // the ones after it begin the next bytes given.
    void Cut(std::size_t end) noexcept;

private:
    char delimiter_;
    bool inputStart_;
    bool quoted_ = false;      // inside a quoted field, where Scan stopped
    std::size_t scanned_ = 0;  // bytes looked at
    std::size_t lastEnd_ = 0;
};

class CsvReader {
public:
    CsvReader(platform::File& file, char delimiter, FlushPoint* flush, std::size_t block = InputBuffer::kBlock);

    // False at the end of the input. The views stay valid until the next call.
    bool Next(CsvRecord& record);
    std::uint64_t Consumed() const noexcept { return input_.Consumed(begin_); }
    // The bytes read but not yet taken by a record, and whether a record
    // was taken at all (then a byte-order mark is behind).
    std::string_view Rest() const noexcept { return {input_.Data() + begin_, input_.End() - begin_}; }
    bool Started() const noexcept { return started_; }
    bool AtEnd() const noexcept { return input_.AtEnd(); }

private:
    InputBuffer input_;
    CsvScanner scanner_;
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
// Whether AppendField quotes the value. Every byte is looked at, with no
// branch on it: the value may be a plain text.
bool NeedsQuotes(std::string_view value, char delimiter, bool onlyField) noexcept;

}  // namespace zorvane::cli

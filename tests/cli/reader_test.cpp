// The tool's readers of records and CSV, fed through a pipe in blocks of
// every size from 1 byte up, so that a record or a field split across reads
// at any byte is covered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "csv.hpp"
#include "records.hpp"

namespace zorvane::cli {
namespace {

// A pipe that carries `input`, written by a thread of its own.
class Feed {
public:
    explicit Feed(std::string input) : input_(std::move(input)) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        file_ = platform::File(fds[0], true, "the pipe");
        writer_ = std::thread([this, fd = fds[1]] {
            std::size_t done = 0;
            while (done < input_.size()) {
                const ssize_t n = ::write(fd, input_.data() + done, input_.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~Feed() {
        file_ = platform::File();  // a writer blocked on a full pipe gets EPIPE
        writer_.join();
    }
    platform::File& File() { return file_; }

private:
    std::string input_;
    platform::File file_;
    std::thread writer_;
};

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) joined.append(part);
    return joined;
}
const std::string kManyXs(70000, 'x');
const std::string kManyNewlines(70000, '\n');

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 7, 16, InputBuffer::kBlock};

struct LineCase {
    const char* name;
    std::string input;
    char separator;
    bool dropCr;
    std::vector<std::string> texts;
    std::vector<std::string> raws;  // empty: each text with its separator
};

TEST(RecordReader, SplitsAtTheSeparatorWhereverTheReadsEnd) {
    using namespace std::string_literals;
    const LineCase cases[] = {
        {"empty input", "", '\n', false, {}, {}},
        {"one line", "abc\n", '\n', false, {"abc"}, {}},
        {"the last line needs no newline", "a\nbc", '\n', false, {"a", "bc"}, {"a\n", "bc"}},
        {"empty lines are records", "\n\nx\n", '\n', false, {"", "", "x"}, {}},
        {"a carriage return belongs to the record", "a\r\nb\r", '\n', false, {"a\r", "b\r"}, {"a\r\n", "b\r"}},
        {"--crlf drops one CR before the newline", "a\r\nb\r\r\nc\nd\r", '\n', true, {"a", "b\r", "c", "d\r"},
         {"a\r\n", "b\r\r\n", "c\n", "d\r"}},
        {"zero bytes end -z records", "a\nb\0c\0"s, '\0', false, {"a\nb", "c"}, {}},
        {"a record longer than the buffer", Join({kManyXs, "\ny"}), '\n', false, {kManyXs, "y"},
         {Join({kManyXs, "\n"}), "y"}},
    };
    for (const LineCase& c : cases) {
        for (const std::size_t block : kBlockSizes) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            Feed feed(c.input);
            RecordReader reader(feed.File(), c.separator, c.dropCr, nullptr, block);
            Record record;
            std::vector<std::string> texts;
            std::vector<std::string> raws;
            while (reader.Next(record)) {
                texts.emplace_back(record.text);
                raws.emplace_back(record.raw);
                EXPECT_EQ(record.terminated, record.raw.back() == c.separator);
            }
            EXPECT_EQ(texts, c.texts);
            if (c.raws.empty()) {
                for (std::string& raw : texts) raw += c.separator;
                EXPECT_EQ(raws, texts);
            } else {
                EXPECT_EQ(raws, c.raws);
            }
            EXPECT_EQ(reader.Consumed(), c.input.size());
        }
    }
}

struct CsvCase {
    const char* name;
    std::string input;
    // Per record: its raw bytes, then each field's bytes as they stand and its value.
    struct Expected {
        std::string raw;
        std::vector<std::string> fieldBytes;
        std::vector<std::string> values;
        std::size_t newlines;
        bool unterminated = false;
        bool blank = false;
    };
    std::vector<Expected> records;
};

const std::vector<CsvCase>& CsvCases() {
    static const std::vector<CsvCase> cases = {
        {"plain fields, LF", "a,b,c\n", {{"a,b,c\n", {"a", "b", "c"}, {"a", "b", "c"}, 1}}},
        {"CRLF: the CR is the line ending's", "a,b\r\nc\r\n",
         {{"a,b\r\n", {"a", "b"}, {"a", "b"}, 1}, {"c\r\n", {"c"}, {"c"}, 1}}},
        {"a lone CR is data", "a\rb,c\r\n", {{"a\rb,c\r\n", {"a\rb", "c"}, {"a\rb", "c"}, 1}}},
        {"quoted fields hold delimiters, quotes and line breaks", "\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\"\n",
         {{"\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\"\n",
           {"\"a,b\"", "\"say \"\"hi\"\"\"", "\"x\r\ny\""},
           {"a,b", "say \"hi\"", "x\r\ny"},
           2}}},
        {"a quote that does not open a field is data", "1,Smith, \"Bob\"\n",
         {{"1,Smith, \"Bob\"\n", {"1", "Smith", " \"Bob\""}, {"1", "Smith", " \"Bob\""}, 1}}},
        {"data after a closing quote joins the field", "\"ab\"c\"d,e\n",
         {{"\"ab\"c\"d,e\n", {"\"ab\"c\"d", "e"}, {"abc\"d", "e"}, 1}}},
        {"a CR after a closing quote ends the line", "\"x\"\r\n", {{"\"x\"\r\n", {"\"x\""}, {"x"}, 1}}},
        {"empty fields, and empty lines, which are no records", "a,,\n\n\"\"\n\r\n \n",
         {{"a,,\n", {"a", "", ""}, {"a", "", ""}, 1},
          {"\n", {""}, {""}, 1, false, true},
          {"\"\"\n", {"\"\""}, {""}, 1},
          {"\r\n", {""}, {""}, 1, false, true},
          {" \n", {" "}, {" "}, 1}}},
        {"a byte-order mark at the start is no part of the first field", "\xEF\xBB\xBF\"id\",b\n\xEF\xBB\xBF" "c\n",
         {{"\xEF\xBB\xBF\"id\",b\n", {"\"id\"", "b"}, {"id", "b"}, 1},
          {"\xEF\xBB\xBF" "c\n", {"\xEF\xBB\xBF" "c"}, {"\xEF\xBB\xBF" "c"}, 1}}},
        {"a byte-order mark and an empty line", "\xEF\xBB\xBF\nx", {{"\xEF\xBB\xBF\n", {""}, {""}, 1, false, true},
                                                          {"x", {"x"}, {"x"}, 0}}},
        {"the last record needs no line ending", "a,b\nc,\"d\"",
         {{"a,b\n", {"a", "b"}, {"a", "b"}, 1}, {"c,\"d\"", {"c", "\"d\""}, {"c", "d"}, 0}}},
        {"a quote not closed at the end", "a,\"b\nc", {{"a,\"b\nc", {"a", "\"b\nc"}, {"a", "b\nc"}, 1, true}}},
        {"a record longer than the buffer", Join({"\"", kManyNewlines, "\",z\n"}),
         {{Join({"\"", kManyNewlines, "\",z\n"}), {Join({"\"", kManyNewlines, "\""}), "z"}, {kManyNewlines, "z"},
           70001}}},
        {"a quote inside a plain field opens nothing", "x\"y\n\"a\nb\",c\n",
         {{"x\"y\n", {"x\"y"}, {"x\"y"}, 1}, {"\"a\nb\",c\n", {"\"a\nb\"", "c"}, {"a\nb", "c"}, 2}}},
        {"doubled quotes around a newline", "\"a\"\"\n\"\"b\"\nc\n",
         {{"\"a\"\"\n\"\"b\"\n", {"\"a\"\"\n\"\"b\""}, {"a\"\n\"b"}, 2}, {"c\n", {"c"}, {"c"}, 1}}},
    };
    return cases;
}

TEST(CsvReader, FindsEveryFieldAsPythonsCsvModuleReadsIt) {
    for (const CsvCase& c : CsvCases()) {
        for (const std::size_t block : kBlockSizes) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            Feed feed(c.input);
            CsvReader reader(feed.File(), ',', nullptr, block);
            CsvRecord record;
            Buffer scratch;
            std::size_t n = 0;
            while (reader.Next(record)) {
                ASSERT_LT(n, c.records.size());
                const CsvCase::Expected& expected = c.records[n++];
                EXPECT_EQ(record.raw, expected.raw);
                std::vector<std::string> bytes;
                std::vector<std::string> values;
                for (std::size_t i = 0; i < record.fields.size(); ++i) {
                    bytes.emplace_back(record.FieldBytes(i));
                    values.emplace_back(FieldValue(record.FieldBytes(i), record.fields[i].quoted, scratch));
                }
                EXPECT_EQ(bytes, expected.fieldBytes);
                EXPECT_EQ(values, expected.values);
                EXPECT_EQ(record.newlines, expected.newlines);
                EXPECT_EQ(record.unterminatedQuote, expected.unterminated);
                EXPECT_EQ(record.blank, expected.blank);
                // The line ending is what follows the last field.
                EXPECT_EQ(record.bodyEnd, record.fields.back().end);
            }
            EXPECT_EQ(n, c.records.size());
            EXPECT_EQ(reader.Consumed(), c.input.size());
        }
    }
}

// The input in blocks of every size, cut after the last whole record that
// CsvBoundaries finds each time, each piece read on its own: the records
// are those of the reader, whatever the quotes and wherever the cuts fall.
TEST(CsvBoundaries, CutsOnlyBetweenRecords) {
    for (const CsvCase& c : CsvCases()) {
        for (const std::size_t block : kBlockSizes) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            CsvBoundaries boundaries(',', true);
            std::string piece;
            bool first = true;
            std::size_t n = 0;
            Buffer scratch;
            auto read = [&](std::size_t end) {
                std::vector<CsvField> fields;
                ScanWholeRecords(piece.data(), end, ',', first, fields,
                                 [&](std::size_t begin, std::size_t size, const CsvScanner& scanner, bool unterminated) {
                                     ASSERT_LT(n, c.records.size());
                                     const CsvCase::Expected& expected = c.records[n++];
                                     const std::string_view raw(piece.data() + begin, size);
                                     EXPECT_EQ(raw, expected.raw);
                                     std::vector<std::string> values;
                                     for (std::size_t i = fields.size() - scanner.Fields(); i < fields.size(); ++i) {
                                         const std::string_view bytes =
                                             raw.substr(fields[i].begin, fields[i].end - fields[i].begin);
                                         values.emplace_back(FieldValue(bytes, fields[i].quoted, scratch));
                                     }
                                     EXPECT_EQ(values, expected.values);
                                     EXPECT_EQ(scanner.Newlines(), expected.newlines);
                                     EXPECT_EQ(unterminated, expected.unterminated);
                                     EXPECT_EQ(scanner.Blank(), expected.blank);
                                     EXPECT_EQ(scanner.BodyEnd(), fields.back().end);
                                 });
                boundaries.Cut(end);
                piece.erase(0, end);
                first = false;
            };
            for (std::size_t at = 0; at < c.input.size(); at += block) {
                piece.append(c.input, at, block);
                boundaries.Scan(piece.data(), piece.size());
                if (boundaries.LastEnd() != 0) {
                    EXPECT_EQ(piece[boundaries.LastEnd() - 1], '\n');
                    read(boundaries.LastEnd());
                }
            }
            read(piece.size());
            EXPECT_EQ(n, c.records.size());
        }
    }
}

TEST(CsvReader, TakesAnotherDelimiter) {
    Feed feed("a;\"b;c\",d\n");
    CsvReader reader(feed.File(), ';', nullptr);
    CsvRecord record;
    ASSERT_TRUE(reader.Next(record));
    ASSERT_EQ(record.fields.size(), 2u);
    EXPECT_EQ(record.FieldBytes(1), "\"b;c\",d");  // a comma is data, and so is what follows the quote
    EXPECT_FALSE(reader.Next(record));
}

TEST(AppendField, QuotesOnlyWhatMustBe) {
    struct Case {
        std::string value;
        bool onlyField;
        std::string written;
    } const cases[] = {
        {"plain", false, "plain"},
        {"", false, ""},
        {"", true, "\"\""},  // an empty line would be no field at all
        {"a,b", false, "\"a,b\""},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"two\nlines", false, "\"two\nlines\""},
        {"cr\r", false, "\"cr\r\""},
        {" spaced ", false, " spaced "},
        {"a;b", false, "a;b"},  // not the delimiter here
    };
    for (const Case& c : cases) {
        Buffer out;
        AppendField(out, c.value, ',', c.onlyField);
        EXPECT_EQ(out.View(), c.written) << c.value;
        // What is written reads back as the value.
        Buffer scratch;
        const bool quoted = !c.written.empty() && c.written.front() == '"';
        EXPECT_EQ(FieldValue(out.View(), quoted, scratch), c.value);
    }
}

}  // namespace
}  // namespace zorvane::cli

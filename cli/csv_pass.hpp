// CSV records through a run: the header read and the chosen fields found,
// the records gathered into batches, and in each batch the chosen fields
// through the service and every record written back with its new fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.hpp"
#include "csv.hpp"
#include "pass.hpp"

namespace zorvane::cli {

// A field that --field or --check-field names, found in the record.
struct ChosenField {
    std::size_t index;   // from 0
    std::string label;   // for messages: 3, or 'email'
    std::string newName; // in the header written: --as, or with --append the name and a suffix
    bool renamed = false;
};

// A CSV record of a batch.
struct CsvView {
    std::string_view raw;
    std::size_t bodyEnd;
    const CsvField* fields;
    std::size_t count;
    bool unterminatedQuote;

    CsvView(const Batch& batch, std::size_t i) noexcept
        : raw(batch.bytes.Data() + batch.items[i].begin, batch.items[i].size), bodyEnd(batch.csv[i].bodyEnd),
          fields(batch.fields.data() + batch.csv[i].fields), count(batch.csv[i].fieldCount),
          unterminatedQuote(batch.csv[i].unterminatedQuote) {}
    std::string_view FieldBytes(std::size_t i) const noexcept {
        return raw.substr(fields[i].begin, fields[i].end - fields[i].begin);
    }
    bool Terminated() const noexcept { return bodyEnd != raw.size(); }
};

class CsvPass {
public:
    // `reader` reads the header from `input`; the records after it are
    // read from `input` in blocks. With `keepUp` the whole records read so
    // far are handed over before every read, so that the output keeps up
    // with the input.
    CsvPass(Pass& pass, CsvReader& reader, platform::File& input, RecordWriter* keepUp)
        : pass_(pass), reader_(reader), input_(input), keepUp_(keepUp) {}

    enum class Start { Empty, Ready, BadHeader };

    // Reads the header, if there is one, and finds the chosen fields.
    Start Begin();

    // The records after the header, and the empty lines among them, into
    // batches: the input in blocks, each batch cut after its last whole
    // record, which the threads that do it read. With `writesHere` the
    // output is flushed before every read too.
    void Gather(Pipeline& pipeline, bool writesHere);
    std::uint64_t Consumed() const noexcept { return gathered_ ? consumed_ : reader_.Consumed(); }

    const std::vector<ChosenField>& Chosen() const noexcept { return chosen_; }
    const std::vector<ChosenField>& Order() const noexcept { return order_; }

    // Whether the record has no problem of its own: RecordProblem() is empty.
    bool Whole(const CsvView& record) const noexcept { return !record.unterminatedQuote && record.count >= widest_; }
    // A problem of the whole record, before any field is looked at.
    std::string RecordProblem(const CsvView& record) const;

    // The record's own line ending, or with --crlf a CRLF; one is added
    // after a last record that came without.
    void AppendLineEnd(Buffer& out, const CsvView& record) const;

    const Pass& GetPass() const noexcept { return pass_; }

private:
    // The next line that is not empty. An empty line is no record: it is
    // written as it came, and counts only as a line.
    bool NextLine();

    // The header as it came, but for the names --as and --append give.
    void WriteHeader(RecordWriter& out);

    // Hands over the batch up to the end of its last whole record (`all`:
    // every byte), and begins the next with the bytes after it.
    void HandOver(Pipeline& pipeline, bool all);
    // Hands over the batch up to `end`, and begins the next with the bytes after it.
    void Cut(Pipeline& pipeline, std::size_t end);

    Pass& pass_;
    CsvReader& reader_;
    platform::File& input_;
    RecordWriter* keepUp_;
    CsvRecord record_;
    std::vector<ChosenField> chosen_;  // as given: --field ..., then --check-field
    std::vector<ChosenField> order_;   // the fields to transform, in record order
    std::size_t widest_ = 0;           // the fields a record needs
    std::uint64_t line_ = 1;           // where the next record begins
    std::optional<CsvBoundaries> boundaries_;  // of the batch being filled
    std::size_t counted_ = 0;  // and the bytes whose newlines are counted,
    std::size_t newlines_ = 0; // how many there are,
    std::size_t capEnd_ = 0;   // and where the last newline a batch may hold ends (0: not so many yet)
    Buffer carry_;
    std::uint64_t consumed_ = 0;
    bool gathered_ = false;
};

// CSV records: the chosen fields of a batch's records through the service
// in one pass, then each record written back with its new fields; or with
// --check each stored digest checked.
class CsvWork final : public BatchWork {
public:
    explicit CsvWork(const CsvPass& csv) noexcept : csv_(csv), pass_(csv.GetPass()) {}

    void Do(Batch& batch) const override;

private:
    const std::vector<ChosenField>& Fields() const noexcept {
        return pass_.options.append ? csv_.Chosen() : csv_.Order();
    }

    // The records of a batch's bytes, which begin at a record and end
    // after one (or at the end of the input).
    void Split(Batch& batch) const;
    void Transform(Batch& batch) const;

    void Check(Batch& batch) const;

    const CsvPass& csv_;
    const Pass& pass_;
};

}  // namespace zorvane::cli

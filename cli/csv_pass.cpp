#include "csv_pass.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zorvane::cli {
namespace {

// A CSV record costs more beside its bytes than a line (its fields, its
// place in the record): a batch holds half as many.
constexpr std::size_t kCsvBatchItems = Pipeline::kBatchItems / 2;

// What --append adds to a field's name for the field of its result.
const char* AppendedSuffix(Command command) noexcept {
    switch (command) {
        case Command::Md5:
            return "_md5";
        case Command::Encrypt:
            return "_hex";
        case Command::Decrypt:
            break;
    }
    return "_text";
}

ChosenField Resolve(const FieldName& name, const std::vector<std::string>& header) {
    if (name.number != 0) {
        return {name.number - 1, name.given, {}, false};
    }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name.given) {
            if (found) {
                throw UsageError("the header names two fields '" + name.given + "'");
            }
            found = i;
        }
    }
    if (!found) {
        throw UsageError("the header has no field '" + name.given + "'");
    }
    return {*found, "'" + name.given + "'", {}, false};
}
}  // namespace

CsvPass::Start CsvPass::Begin() {
    std::vector<std::string> names;
    if (pass_.options.header) {
        if (!NextLine()) {
            return Start::Empty;
        }
        line_ += record_.newlines;
        if (record_.unterminatedQuote) {
            pass_.bad.Say("zorvane: the header: a quoted field is not closed before the end of the input");
            return Start::BadHeader;
        }
        for (std::size_t i = 0; i < record_.fields.size(); ++i) {
            names.emplace_back(FieldValue(record_.FieldBytes(i), record_.fields[i].quoted, pass_.scratch));
        }
    }
    const Options& o = pass_.options;
    for (std::size_t i = 0; i < o.fields.size(); ++i) {
        ChosenField field = Resolve(o.fields[i], names);
        if (!o.as.empty()) {
            field.newName = o.as[i];
            field.renamed = true;
        } else if (o.append && o.header) {
            field.newName = (field.index < names.size() ? names[field.index] : std::string()) +
                            AppendedSuffix(o.command);
            field.renamed = true;
        }
        chosen_.push_back(std::move(field));
    }
    if (o.checkField) {
        chosen_.push_back(Resolve(*o.checkField, names));
    }
    if (o.header) {
        if (pass_.out != nullptr) {
            WriteHeader(*pass_.out);
        }
        pass_.bad.RejectHeader(record_.raw, record_.bodyEnd != record_.raw.size());
    }
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (chosen_[i].index == chosen_[j].index) {
                throw UsageError("field " + chosen_[i].label + " is field " + chosen_[j].label + ": it is given twice");
            }
        }
    }
    order_ = chosen_;
    if (pass_.options.check) {
        order_.clear();
    }
    std::sort(order_.begin(), order_.end(),
              [](const ChosenField& a, const ChosenField& b) { return a.index < b.index; });
    for (const ChosenField& f : chosen_) {
        widest_ = std::max(widest_, f.index + 1);
    }
    pass_.line = line_;
    return Start::Ready;
}

void CsvPass::Gather(Pipeline& pipeline, bool writesHere) {
    gathered_ = true;
    consumed_ = reader_.Consumed();
    boundaries_.emplace(pass_.options.delimiter, !reader_.Started());
    {
        // What the header's reader read beyond it begins the records.
        Batch& first = pipeline.Take();
        first.inputStart = !reader_.Started();
        const std::string_view rest = reader_.Rest();
        first.bytes.Append(rest);
        consumed_ += rest.size();
    }
    bool atEnd = reader_.AtEnd();
    while (!atEnd) {
        if (ReadIntoBatch(pipeline, input_, keepUp_, writesHere, carry_, consumed_,
                          [&] { HandOver(pipeline, false); }) == 0) {
            break;
        }
        Batch& filling = pipeline.Current();
        if (capEnd_ == 0) {
            capEnd_ = EndOfNth(filling.bytes.Data(), filling.bytes.Size(), '\n', kCsvBatchItems, counted_,
                               newlines_);
        }
        if (filling.bytes.Size() >= Pipeline::kBatchBytes || capEnd_ != 0) {
            HandOver(pipeline, false);
        }
    }
    // At the end of the input every byte left is a record, the last one without a line ending.
    HandOver(pipeline, true);
    carry_.Wipe();
}

void CsvPass::HandOver(Pipeline& pipeline, bool all) {
    // A batch holds at most kCsvBatchItems records (no more than its
    // newlines), so that short records take no more memory than long ones:
    // it is cut after the last whole record before that many newlines.
    for (;;) {
        Batch& batch = pipeline.Current();
        if (capEnd_ == 0) {
            capEnd_ = EndOfNth(batch.bytes.Data(), batch.bytes.Size(), '\n', kCsvBatchItems, counted_,
                               newlines_);
        }
        if (capEnd_ == 0) {
            break;
        }
        boundaries_->Scan(batch.bytes.Data(), capEnd_);
        const std::size_t end = boundaries_->LastEnd();
        if (end == 0 || end > capEnd_) {
            break;  // one record with that many newlines in its quotes
        }
        Cut(pipeline, end);
    }
    Batch& batch = pipeline.Current();
    const char* data = batch.bytes.Data();
    std::size_t end = batch.bytes.Size();
    if (!all) {
        boundaries_->Scan(data, end);
        end = boundaries_->LastEnd();
        if (end == 0) {
            return;  // no whole record yet
        }
    }
    Cut(pipeline, end);
}

void CsvPass::Cut(Pipeline& pipeline, std::size_t end) {
    Batch& batch = pipeline.Current();
    const char* data = batch.bytes.Data();
    counted_ = 0;
    newlines_ = 0;
    capEnd_ = 0;
    boundaries_->Cut(end);
    carry_.Clear();
    carry_.Append(data + end, batch.bytes.Size() - end);
    zorvane_wipe(batch.bytes.Data() + end, batch.bytes.Size() - end);
    batch.bytes.Resize(end);
    batch.consumed = consumed_ - carry_.Size();
    pipeline.Submit();
    Batch& next = pipeline.Take();
    next.bytes.Append(carry_.View());
    carry_.Wipe();
}

std::string CsvPass::RecordProblem(const CsvView& record) const {
    if (record.unterminatedQuote) {
        return "a quoted field is not closed before the end of the input";
    }
    if (record.count < widest_) {
        std::string problem =
            "the record has " + std::to_string(record.count) + (record.count == 1 ? " field" : " fields");
        for (const ChosenField& f : chosen_) {
            if (f.index >= record.count) {
                problem += ", no field " + f.label;
                break;
            }
        }
        return problem;
    }
    return {};
}

void CsvPass::AppendLineEnd(Buffer& out, const CsvView& record) const {
    if (pass_.options.crlf || !record.Terminated()) {
        out.Append(pass_.separator);
    } else {
        out.Append(record.raw.substr(record.bodyEnd));
    }
}

bool CsvPass::NextLine() {
    for (;;) {
        if (!reader_.Next(record_)) {
            return false;
        }
        if (!record_.blank) {
            return true;
        }
        if (pass_.out != nullptr) {
            pass_.out->Append(record_.raw);
        }
        line_ += record_.newlines;
    }
}

void CsvPass::WriteHeader(RecordWriter& out) {
    Buffer& written = pass_.assembled;
    written.Clear();
    const char delimiter = pass_.options.delimiter;
    if (pass_.options.append) {
        written.Append(record_.raw.substr(0, record_.bodyEnd));
        for (const ChosenField& f : chosen_) {
            written.Append(delimiter);
            AppendField(written, f.newName, delimiter, false);
        }
    } else {
        std::vector<const ChosenField*> renamed;
        for (const ChosenField& f : chosen_) {
            if (f.renamed && f.index < record_.fields.size()) {
                renamed.push_back(&f);
            }
        }
        std::sort(renamed.begin(), renamed.end(),
                  [](const ChosenField* a, const ChosenField* b) { return a->index < b->index; });
        std::size_t from = 0;
        for (const ChosenField* f : renamed) {
            const CsvField& field = record_.fields[f->index];
            written.Append(record_.raw.substr(from, field.begin - from));
            AppendField(written, f->newName, delimiter, record_.fields.size() == 1);
            from = field.end;
        }
        written.Append(record_.raw.substr(from, record_.bodyEnd - from));
    }
    out.Append(written.View());
    if (pass_.options.crlf || record_.bodyEnd == record_.raw.size()) {
        out.Append(pass_.separator);
    } else {
        out.Append(record_.raw.substr(record_.bodyEnd));
    }
}

void CsvWork::Do(Batch& batch) const {
    if (batch.items.empty()) {
        Split(batch);
    }
    if (pass_.options.check) {
        Check(batch);
    } else {
        Transform(batch);
    }
}

void CsvWork::Split(Batch& batch) const {
    // Room for the copies in whole pieces, which read past a record's end.
    batch.bytes.Reserve(batch.bytes.Size() + kSlack);
    std::uint64_t lines = 0;
    ScanWholeRecords(batch.bytes.Data(), batch.bytes.Size(), pass_.options.delimiter, batch.inputStart, batch.fields,
                     [&](std::size_t begin, std::size_t size, const CsvScanner& scanner, bool unterminated) {
                         Item& item = batch.items.emplace_back();
                         CsvItem& more = batch.csv.emplace_back();
                         item.begin = begin;
                         item.size = size;
                         const std::size_t fieldCount = scanner.Fields();
                         if (scanner.Blank()) {
                             item.blank = true;
                             batch.fields.resize(batch.fields.size() - fieldCount);
                         } else {
                             more.line = lines;
                             more.bodyEnd = scanner.BodyEnd();
                             more.fields = batch.fields.size() - fieldCount;
                             more.fieldCount = fieldCount;
                             more.unterminatedQuote = unterminated;
                         }
                         lines += scanner.Newlines();
                     });
    batch.newlines = lines;
}

void CsvWork::Transform(Batch& batch) const {
    const Options& o = pass_.options;
    // The values of the chosen fields of every record that has them, one after another.
    batch.texts.Clear();
    batch.offsets.clear();
    batch.firstValue.resize(batch.items.size());
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        const Item& item = batch.items[i];
        batch.firstValue[i] = batch.offsets.size();
        if (item.blank) {
            continue;
        }
        const CsvView record(batch, i);
        if (!csv_.Whole(record)) {
            continue;
        }
        for (const ChosenField& f : Fields()) {
            batch.offsets.push_back(batch.texts.Size());
            if (record.fields[f.index].quoted) {
                batch.texts.Append(FieldValue(record.FieldBytes(f.index), true, batch.scratch));
            } else {
                AppendPiece(batch.texts, record.FieldBytes(f.index));
            }
        }
    }
    batch.scratch.Wipe();
    batch.offsets.push_back(batch.texts.Size());
    pass_.service.ApplyMany(batch.texts.Data(), batch.offsets, batch.results, batch.resultOffsets,
                            batch.verdicts);
    const bool plainTexts = o.command != Command::Decrypt;
    if (plainTexts) {
        batch.texts.Wipe(kSlack);  // the values are done with
    }
    bool blanks = false;

    Buffer& written = batch.output;
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        Item& item = batch.items[i];
        const std::size_t out = written.Size();
        if (item.blank) {
            blanks = true;
            continue;
        }
        const CsvView record(batch, i);
        // Of a bad record the first problem is reported; every chosen field
        // that is bad, or every one when the record itself is, gets the stand-in.
        const std::string recordProblem = csv_.Whole(record) ? std::string() : csv_.RecordProblem(record);
        bool bad = !recordProblem.empty();
        if (bad) {
            item.problem = AddProblem(batch, {}, recordProblem);
        }
        std::size_t value = batch.firstValue[i];
        std::size_t from = 0;
        const bool append = o.append;
        if (append) {  // the record as it came, then a field for each result, in --field order
            AppendPiece(written, record.raw.substr(0, record.bodyEnd));
            from = record.bodyEnd;
        }
        for (const ChosenField& f : Fields()) {
            if (append) {
                written.Append(o.delimiter);
            } else if (f.index >= record.count) {
                break;
            }
            const bool onlyField = !append && record.count == 1;
            if (!append) {
                const CsvField& field = record.fields[f.index];
                AppendPiece(written, record.raw.substr(from, field.begin - from));
                from = field.end;
            }
            if (recordProblem.empty()) {
                const std::size_t k = value++;
                const std::uint32_t verdict = batch.verdicts.bad[k];
                if (verdict == 0) {
                    const std::string_view result(batch.results.Data() + batch.resultOffsets[k],
                                                  batch.resultOffsets[k + 1] - batch.resultOffsets[k]);
                    if (NeedsQuotes(result, o.delimiter, onlyField)) {
                        AppendField(written, result, o.delimiter, onlyField);
                    } else {
                        AppendPiece(written, result);
                    }
                    continue;
                }
                if (!bad) {
                    bad = true;
                    item.noText = batch.verdicts.noText[k] != 0;
                    item.problem = AddProblem(batch, f.label, batch.verdicts.messages[verdict - 1]);
                }
            }
            if (o.standIn == StandIn::Mark) {
                AppendField(written, o.mark, o.delimiter, onlyField);
            } else if (onlyField) {
                AppendField(written, {}, o.delimiter, true);
            }
        }
        if (bad && (!o.keepGoing || o.standIn == StandIn::Skip)) {
            CutBack(written, out);
        } else if (!o.crlf && record.Terminated()) {
            AppendPiece(written, record.raw.substr(from));  // the rest and its own line ending
        } else {
            written.Append(record.raw.substr(from, record.bodyEnd - from));
            csv_.AppendLineEnd(written, record);
        }
        item.outSize = written.Size() - out;
    }
    // Copies in whole pieces may have written the start of a plain text past the end.
    CutBack(written, written.Size());
    // With no bad record and no empty line the batch writes its output in
    // one piece, and nothing else of it is needed: the plain texts go at once.
    batch.plain = batch.problems.empty() && !blanks;
    if (batch.plain) {
        if (plainTexts) {
            batch.bytes.Wipe(kSlack);
        } else {
            batch.results.Wipe(kSlack);
        }
    }
}

void CsvWork::Check(Batch& batch) const {
    const ChosenField& text = csv_.Chosen()[0];
    const ChosenField& digest = csv_.Chosen()[1];
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        Item& item = batch.items[i];
        const std::size_t out = batch.output.Size();
        if (item.blank) {
            continue;
        }
        const CsvView record(batch, i);
        std::string problem = csv_.RecordProblem(record);
        std::string_view problemField;
        if (problem.empty()) {
            const std::string_view stored =
                FieldValue(record.FieldBytes(digest.index), record.fields[digest.index].quoted, batch.texts);
            const std::string_view value =
                FieldValue(record.FieldBytes(text.index), record.fields[text.index].quoted, batch.scratch);
            bool valid = false;
            if (!DigestMatches(value, stored, valid)) {
                problem = valid ? "digest does not match" : "not a digest";
                if (!valid) {
                    problemField = digest.label;
                }
            }
        }
        if (!problem.empty()) {
            item.problem = AddProblem(batch, problemField, problem);
        } else if (pass_.out != nullptr) {
            pass_.AppendAsItCame(batch.output, record.raw, record.Terminated());
        }
        item.outSize = batch.output.Size() - out;
    }
}
}  // namespace zorvane::cli

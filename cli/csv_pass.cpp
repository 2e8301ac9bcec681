#include "csv_pass.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zorvane::cli {
namespace {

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
    return Start::Ready;
}

void CsvPass::Gather(Pipeline& pipeline) {
    pipeline.Take();
    while (!pipeline.Stopped() && reader_.Next(record_)) {
        Batch& batch = pipeline.Current();
        Item item;
        CsvItem more;
        item.begin = batch.bytes.Size();
        item.size = record_.raw.size();
        batch.bytes.Append(record_.raw);
        if (record_.blank) {
            item.blank = true;
        } else {
            more.line = line_;
            more.bodyEnd = record_.bodyEnd;
            more.fields = batch.fields.size();
            more.fieldCount = record_.fields.size();
            more.unterminatedQuote = record_.unterminatedQuote;
            batch.fields.insert(batch.fields.end(), record_.fields.begin(), record_.fields.end());
        }
        line_ += record_.newlines;
        batch.consumed = reader_.Consumed();
        batch.items.push_back(item);
        batch.csv.push_back(more);
        if (Full(batch)) {
            pipeline.Submit();
            pipeline.Take();
        }
    }
    pipeline.Submit();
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
    if (pass_.options.check) {
        Check(batch);
    } else {
        Transform(batch);
    }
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
        if (!csv_.RecordProblem(record).empty()) {
            continue;
        }
        for (const ChosenField& f : Fields()) {
            batch.offsets.push_back(batch.texts.Size());
            batch.texts.Append(FieldValue(record.FieldBytes(f.index), record.fields[f.index].quoted, batch.scratch));
        }
    }
    batch.scratch.Wipe();
    batch.offsets.push_back(batch.texts.Size());
    pass_.service.ApplyMany(batch.texts.Data(), batch.offsets, batch.results, batch.resultOffsets,
                            batch.verdicts);

    Buffer& written = batch.output;
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        Item& item = batch.items[i];
        const std::size_t out = written.Size();
        if (item.blank) {
            continue;
        }
        const CsvView record(batch, i);
        // Of a bad record the first problem is reported; every chosen field
        // that is bad, or every one when the record itself is, gets the stand-in.
        const std::string recordProblem = csv_.RecordProblem(record);
        bool bad = !recordProblem.empty();
        if (bad) {
            item.problem = AddProblem(batch, {}, recordProblem);
        }
        std::size_t value = batch.firstValue[i];
        std::size_t from = 0;
        const bool append = o.append;
        if (append) {  // the record as it came, then a field for each result, in --field order
            written.Append(record.raw.substr(0, record.bodyEnd));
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
                written.Append(record.raw.substr(from, field.begin - from));
                from = field.end;
            }
            if (recordProblem.empty()) {
                const std::size_t k = value++;
                const std::uint32_t verdict = batch.verdicts.bad[k];
                if (verdict == 0) {
                    const std::string_view result(batch.results.Data() + batch.resultOffsets[k],
                                                  batch.resultOffsets[k + 1] - batch.resultOffsets[k]);
                    AppendField(written, result, o.delimiter, onlyField);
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
        written.Append(record.raw.substr(from, record.bodyEnd - from));
        if (bad && (!o.keepGoing || o.standIn == StandIn::Skip)) {
            zorvane_wipe(written.Data() + out, written.Size() - out);
            written.Resize(out);
        } else {
            csv_.AppendLineEnd(written, record);
        }
        item.outSize = written.Size() - out;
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

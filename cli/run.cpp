#include "run.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "csv.hpp"
#include "key.hpp"
#include "records.hpp"
#include "report.hpp"
#include "service.hpp"

namespace zorvane::cli {
namespace {

// The TEXT arguments as records.
class ArgumentRecords {
public:
    explicit ArgumentRecords(const std::vector<std::string_view>& texts) noexcept : texts_(texts) {}
    bool Next(Record& record) noexcept {
        if (next_ == texts_.size()) {
            return false;
        }
        record.text = record.raw = texts_[next_++];
        record.terminated = false;
        return true;
    }
    std::uint64_t Consumed() const noexcept { return 0; }

private:
    const std::vector<std::string_view>& texts_;
    std::size_t next_ = 0;
};

// The output flushed before a read that may wait and before a message.
class FlushFirst final : public FlushPoint {
public:
    explicit FlushFirst(RecordWriter* out) noexcept : out_(out) {}
    void operator()() override {
        if (out_ != nullptr) {
            out_->Flush();
        }
    }

private:
    RecordWriter* out_;
};

// What every pass over the records shares.
struct Pass {
    Pass(const Options& o, TextService& s, RecordWriter* w, BadRecords& b, Progress& p, std::string_view sep) noexcept
        : options(o), service(s), out(w), bad(b), progress(p), separator(sep) {}

    const Options& options;
    TextService& service;
    RecordWriter* out;  // null for --check
    BadRecords& bad;
    Progress& progress;
    std::string_view separator;  // ends every record written
    std::uint64_t records = 0;
    std::uint64_t noText = 0;  // bad records whose hex decrypted to bytes that are no text
    bool watchCr = false;      // lines read without --crlf
    bool endsWithCr = false;   // and one of them ended with a carriage return

    // Without a branch on the bytes of a record, which may be a plain text.
    void SeeEnd(std::string_view text) noexcept {
        if (watchCr && !text.empty()) {
            endsWithCr |= text.back() == '\r';
        }
    }
    Buffer result;     // the service's result for a record or a field
    Buffer scratch;    // a quoted field's value
    Buffer assembled;  // a CSV record with its new fields, or a stored digest's value

    // A record passed through unchanged, with a separator when it came without.
    void AppendAsItCame(std::string_view raw, bool terminated) const {
        out->Append(raw);
        if (!terminated) {
            out->Append(separator);
        }
    }

    void AppendStandIn(RecordWriter& to) const {
        if (options.standIn == StandIn::Mark) {
            to.Append(options.mark);
        }
    }
};

// Each record through the service. False when a bad record stopped the run.
template <class Source>
bool TransformRecords(Pass& pass, Source& source) {
    Record record;
    RecordWriter& out = *pass.out;
    while (source.Next(record)) {
        ++pass.records;
        pass.SeeEnd(record.text);
        const char* problem = pass.service.Apply(record.text, pass.result);
        if (problem == nullptr) {
            out.Append(pass.result.View());
            out.Append(pass.separator);
            if (pass.service.ResultIsSecret()) {
                pass.result.Wipe();
            }
        } else {
            pass.noText += pass.service.LastWasNoText() ? 1 : 0;
            pass.bad.Add(pass.records, 0, {}, problem, record.raw, record.terminated);
            if (!pass.options.keepGoing) {
                return false;
            }
            if (pass.options.standIn != StandIn::Skip) {
                pass.AppendStandIn(out);
                out.Append(pass.separator);
            }
        }
        pass.progress.Update(source.Consumed(), pass.records);
    }
    return true;
}

// Records of a stored digest, two spaces and the text: every one is read,
// and each that does not match is counted and reported.
template <class Source>
void CheckDigestLines(Pass& pass, Source& source, std::uint64_t& mismatches) {
    Record record;
    while (source.Next(record)) {
        ++pass.records;
        pass.SeeEnd(record.text);
        const std::string_view line = record.text;
        bool valid = false;
        bool matches = false;
        if (line.size() >= ZORVANE_MD5_HEX_SIZE + 2 && line.substr(ZORVANE_MD5_HEX_SIZE, 2) == "  ") {
            matches = DigestMatches(line.substr(ZORVANE_MD5_HEX_SIZE + 2), line.substr(0, ZORVANE_MD5_HEX_SIZE), valid);
        }
        if (!matches) {
            ++mismatches;
            pass.bad.Add(pass.records, 0, {}, valid ? "digest does not match" : "not a digest line", record.raw,
                         record.terminated);
        } else if (pass.out != nullptr) {
            pass.AppendAsItCame(record.raw, record.terminated);
        }
        pass.progress.Update(source.Consumed(), pass.records);
    }
}

// A field that --field or --check-field names, found in the record.
struct ChosenField {
    std::size_t index;   // from 0
    std::string label;   // for messages: 3, or 'email'
    std::string newName; // in the header written: --as, or with --append the name and a suffix
    bool renamed = false;
};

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

class CsvPass {
public:
    CsvPass(Pass& pass, CsvReader& reader) : pass_(pass), reader_(reader) {}

    enum class Start { Empty, Ready, BadHeader };

    // Reads the header, if there is one, and finds the chosen fields.
    Start Begin() {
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

    // False when a bad record stopped the run.
    bool Transform() {
        RecordWriter& out = *pass_.out;
        while (NextRecord()) {
            Buffer& written = pass_.assembled;
            written.Clear();
            // Of a bad record the first problem is reported; every chosen field
            // that is bad, or every one when the record itself is, gets the stand-in.
            std::string_view recordProblem = RecordProblem();
            bool bad = !recordProblem.empty();
            bool noText = false;
            if (bad) {
                firstProblem_.assign(recordProblem);
                firstField_.clear();
            }
            std::size_t from = 0;
            const bool append = pass_.options.append;
            if (append) {  // the record as it came, then a field for each result, in --field order
                written.Append(record_.raw.substr(0, record_.bodyEnd));
                from = record_.bodyEnd;
            }
            for (const ChosenField& f : append ? chosen_ : order_) {
                if (append) {
                    written.Append(pass_.options.delimiter);
                } else if (f.index >= record_.fields.size()) {
                    break;
                }
                const bool onlyField = !append && record_.fields.size() == 1;
                if (!append) {
                    const CsvField& field = record_.fields[f.index];
                    written.Append(record_.raw.substr(from, field.begin - from));
                    from = field.end;
                }
                if (recordProblem.empty()) {
                    const CsvField& field = record_.fields[f.index];
                    const std::string_view value = FieldValue(record_.FieldBytes(f.index), field.quoted, pass_.scratch);
                    const char* problem = pass_.service.Apply(value, pass_.result);
                    if (problem == nullptr) {
                        AppendField(written, pass_.result.View(), pass_.options.delimiter, onlyField);
                        if (pass_.service.ResultIsSecret()) {
                            pass_.result.Wipe();
                        }
                        continue;
                    }
                    if (!bad) {
                        bad = true;
                        noText = pass_.service.LastWasNoText();
                        firstProblem_.assign(problem);
                        firstField_.assign(f.label);
                    }
                }
                if (pass_.options.standIn == StandIn::Mark) {
                    AppendField(written, pass_.options.mark, pass_.options.delimiter, onlyField);
                } else if (onlyField) {
                    AppendField(written, {}, pass_.options.delimiter, true);
                }
            }
            written.Append(record_.raw.substr(from, record_.bodyEnd - from));
            if (bad) {
                pass_.noText += noText ? 1 : 0;
                pass_.bad.Add(pass_.records, recordLine_, firstField_, firstProblem_, record_.raw, Terminated());
                if (!pass_.options.keepGoing) {
                    written.Wipe();
                    return false;
                }
                if (pass_.options.standIn == StandIn::Skip) {
                    written.Wipe();
                    continue;
                }
            }
            out.Append(written.View());
            AppendLineEnd(out);
            if (pass_.service.ResultIsSecret()) {
                written.Wipe();
            }
            pass_.progress.Update(reader_.Consumed(), pass_.records);
        }
        return true;
    }

    void Check(std::uint64_t& mismatches) {
        const ChosenField& text = chosen_[0];
        const ChosenField& digest = chosen_[1];
        while (NextRecord()) {
            std::string_view problem = RecordProblem();
            std::string_view problemField;
            if (problem.empty()) {
                const std::string_view stored = FieldValue(record_.FieldBytes(digest.index),
                                                           record_.fields[digest.index].quoted, pass_.assembled);
                const std::string_view value =
                    FieldValue(record_.FieldBytes(text.index), record_.fields[text.index].quoted, pass_.scratch);
                bool valid = false;
                if (!DigestMatches(value, stored, valid)) {
                    problem = valid ? "digest does not match" : "not a digest";
                    if (!valid) {
                        problemField = digest.label;
                    }
                }
            }
            if (!problem.empty()) {
                ++mismatches;
                pass_.bad.Add(pass_.records, recordLine_, problemField, problem, record_.raw, Terminated());
            } else if (pass_.out != nullptr) {
                pass_.AppendAsItCame(record_.raw, Terminated());
            }
            pass_.progress.Update(reader_.Consumed(), pass_.records);
        }
    }

private:
    // The next line that is not empty. An empty line is no record: it is
    // written as it came, and counts only as a line.
    bool NextLine() {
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

    bool NextRecord() {
        if (!NextLine()) {
            return false;
        }
        ++pass_.records;
        recordLine_ = line_;
        line_ += record_.newlines;
        return true;
    }

    bool Terminated() const noexcept { return record_.bodyEnd != record_.raw.size(); }

    // The header as it came, but for the names --as and --append give.
    void WriteHeader(RecordWriter& out) {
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
        AppendLineEnd(out);
    }

    // A problem of the whole record, before any field is looked at.
    std::string_view RecordProblem() {
        if (record_.unterminatedQuote) {
            return "a quoted field is not closed before the end of the input";
        }
        if (record_.fields.size() < widest_) {
            problem_ = "the record has " + std::to_string(record_.fields.size()) +
                       (record_.fields.size() == 1 ? " field" : " fields");
            for (const ChosenField& f : chosen_) {
                if (f.index >= record_.fields.size()) {
                    problem_ += ", no field " + f.label;
                    break;
                }
            }
            return problem_;
        }
        return {};
    }

    // The record's own line ending, or with --crlf a CRLF; one is added
    // after a last record that came without.
    void AppendLineEnd(RecordWriter& out) const {
        if (pass_.options.crlf || !Terminated()) {
            out.Append(pass_.separator);
        } else {
            out.Append(record_.raw.substr(record_.bodyEnd));
        }
    }

    Pass& pass_;
    CsvReader& reader_;
    CsvRecord record_;
    std::vector<ChosenField> chosen_;  // as given: --field ..., then --check-field
    std::vector<ChosenField> order_;   // the fields to transform, in record order
    std::size_t widest_ = 0;           // the fields a record needs
    std::uint64_t line_ = 1;           // where the next record begins
    std::uint64_t recordLine_ = 0;
    std::string problem_;
    std::string firstProblem_;
    std::string firstField_;
};

// An --output or --reject FILE, and what to say if the run leaves it alone.
struct Destination {
    std::optional<platform::OutputFile> file;
    std::string name;
    std::string notice;  // while the file is not committed

    void Open(const std::string& path, const platform::FileId& input, const platform::FileId& key) {
        name = "'" + path + "'";
        file.emplace(path);
        const platform::FileId& existing = file->Existing();
        if (existing.regular && platform::SameFile(existing, input)) {
            throw UsageError("the output " + name + " is the input: it would be lost");
        }
        if (existing.regular && platform::SameFile(existing, key)) {
            throw UsageError("the output " + name + " is the key file: the key would be lost");
        }
    }

    // Once every file has passed its checks: what to say if the run fails.
    void Announce(std::vector<std::string>& notices) {
        if (file && file->Replaces()) {
            notice = file->Existing().known ? "zorvane: " + name + " is left as it was"
                                            : "zorvane: " + name + " was not written";
            notices.push_back(notice);
        }
    }

    void Commit(std::vector<std::string>& notices) {
        if (file) {
            file->Commit();
            notices.erase(std::remove(notices.begin(), notices.end(), notice), notices.end());
        }
    }
};

}  // namespace

int Execute(const Options& o, const platform::StandardStreams& streams, std::vector<std::string>& notices) {
    // The input first: a key file and the output files must not be it.
    platform::File input;
    platform::FileId inputId;
    if (o.StreamsInput()) {
        if (o.InputIsStandardInput()) {
            if (!streams.inputWasOpen) {
                throw IoError("cannot read standard input: it was closed");
            }
            input = platform::StandardInput();
        } else {
            input = platform::OpenForReading(*o.input, "'" + *o.input + "'");
        }
        inputId = input.Id();
    }
    std::optional<KeySource> key;
    if (o.NeedsKey()) {
        if (o.keyFile && *o.keyFile == "-" && !streams.inputWasOpen) {
            throw IoError("cannot read the key from standard input: it was closed");
        }
        key.emplace(o, inputId);
    }
    const platform::FileId keyId = key ? key->File() : platform::FileId{};

    // Then the outputs, before any record is read.
    Destination output;
    Destination reject;
    // md5 --check writes records only to an --output it is given: those that matched.
    const bool writesRecords = !o.check || o.output.has_value();
    const bool toStandardOutput = writesRecords && (!o.output || *o.output == "-");
    if (toStandardOutput && !streams.outputWasOpen) {
        throw IoError("cannot write standard output: it was closed");
    }
    // A file that is both would be lost to the other, or read back without end.
    if (toStandardOutput) {
        const platform::FileId standardOutputId = platform::StandardOutput().Id();
        if (standardOutputId.regular && platform::SameFile(standardOutputId, inputId)) {
            throw UsageError("standard output is the input: the records written would be read again");
        }
        if (standardOutputId.regular && platform::SameFile(standardOutputId, keyId)) {
            throw UsageError("standard output is the key file: the key would be lost");
        }
    }
    if (o.output && *o.output != "-") {
        output.Open(*o.output, inputId, keyId);
    }
    if (o.reject) {
        reject.Open(*o.reject, inputId, keyId);
        if (output.file && reject.file->SameName(*output.file)) {
            throw UsageError("--reject and --output name the same file");
        }
        const platform::FileId& rejectId = reject.file->Existing();
        if (toStandardOutput && rejectId.regular && platform::SameFile(rejectId, platform::StandardOutput().Id())) {
            throw UsageError("--reject and standard output name the same file");
        }
    }
    output.Announce(notices);
    reject.Announce(notices);

    Cipher cipher;
    if (key) {
        cipher = key->MakeCipher(o.command);
    }

    platform::File standardOutput = platform::StandardOutput();
    platform::File& outFile = output.file ? output.file->Handle() : standardOutput;
    std::optional<RecordWriter> out;
    if (writesRecords) {
        out.emplace(outFile);
    }
    std::optional<RecordWriter> rejected;
    if (reject.file) {
        rejected.emplace(reject.file->Handle());
    }
    Progress progress(o.StreamsInput() && o.input && *o.input != "-" ? input.RegularSize() : 0,
                      platform::StandardError().IsTerminal());
    // Records written to a file that replaces the old one need not keep up.
    FlushFirst flush(out && !output.file ? &*out : nullptr);

    const std::string_view separator = o.null ? std::string_view("\0", 1) : o.crlf ? "\r\n" : "\n";
    const Carrier carrier = o.csv ? Carrier::CsvField : o.null ? Carrier::NullTerminated : Carrier::Line;
    TextService service(o.command, cipher.get(), o.strict, carrier, o.utf8);
    BadRecords bad(o.maxErrors, rejected ? &*rejected : nullptr, separator, flush, progress, o.status);
    Pass pass(o, service, out ? &*out : nullptr, bad, progress, separator);
    pass.watchCr = o.StreamsInput() && !o.csv && !o.null && !o.crlf;

    bool completed = true;
    bool badHeader = false;
    std::uint64_t mismatches = 0;
    try {
        if (o.csv) {
            CsvReader reader(input, o.delimiter, &flush);
            CsvPass csv(pass, reader);
            switch (csv.Begin()) {
                case CsvPass::Start::Empty:
                    break;
                case CsvPass::Start::BadHeader:
                    completed = false;
                    badHeader = true;
                    break;
                case CsvPass::Start::Ready:
                    if (o.check) {
                        csv.Check(mismatches);
                    } else {
                        completed = csv.Transform();
                    }
                    break;
            }
            progress.Finish(reader.Consumed(), pass.records);
        } else if (o.StreamsInput()) {
            RecordReader reader(input, o.null ? '\0' : '\n', o.crlf, &flush);
            if (o.check) {
                CheckDigestLines(pass, reader, mismatches);
            } else {
                completed = TransformRecords(pass, reader);
            }
            progress.Finish(reader.Consumed(), pass.records);
        } else {
            ArgumentRecords arguments(o.texts);
            if (o.check) {
                CheckDigestLines(pass, arguments, mismatches);
            } else {
                completed = TransformRecords(pass, arguments);
            }
        }
    } catch (const IoError&) {
        // What was done before a read failed is kept, where it goes to a stream.
        if (out && !output.file) {
            try {
                out->Flush();
            } catch (const IoError&) {
            }
        }
        throw;
    }

    if (out) out->Flush();
    if (rejected) rejected->Flush();
    if (completed) {
        output.Commit(notices);
        reject.Commit(notices);
    }
    if (o.check) {
        bad.Say("zorvane: %llu of %llu digests did not match", static_cast<unsigned long long>(mismatches),
                static_cast<unsigned long long>(pass.records));
    } else if (o.keepGoing && bad.Count() != 0) {
        bad.Say("zorvane: %llu of %llu records were bad", static_cast<unsigned long long>(bad.Count()),
                static_cast<unsigned long long>(pass.records));
    }
    if (completed && rejected && bad.Rejected() != 0) {
        bad.Say("zorvane: %llu bad record%s written to %s", static_cast<unsigned long long>(bad.Rejected()),
                bad.Rejected() == 1 ? "" : "s", reject.name.c_str());
    }
    // A wrong key gives bytes, not text: most bad records show it.
    if (o.command == Command::Decrypt && bad.Count() != 0 && pass.noText * 2 > bad.Count()) {
        bad.Say("zorvane: hint: most records did not decrypt to text: is the key right?");
    }
    if (pass.endsWithCr) {
        bad.Say("zorvane: notice: the records end with CR: for files from Windows, use --crlf");
    }
    return bad.Count() == 0 && !badHeader ? kExitOk : kExitBadRecords;
}

}  // namespace zorvane::cli

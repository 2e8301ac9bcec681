#include "run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch.hpp"
#include "csv.hpp"
#include "csv_pass.hpp"
#include "destination.hpp"
#include "key.hpp"
#include "pass.hpp"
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

// The output flushed before a message, so that the records before it come
// first, and before a read of a CSV header, which may wait.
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

// The TEXT arguments, gathered into batches of records.
void GatherArguments(ArgumentRecords& arguments, Pipeline& pipeline) {
    Record record;
    pipeline.Take();
    while (!pipeline.Stopped() && arguments.Next(record)) {
        Batch& batch = pipeline.Current();
        Item item;
        item.begin = batch.bytes.Size();
        item.size = record.text.size();
        batch.bytes.Append(record.text);
        batch.items.push_back(item);
        if (Full(batch)) {
            pipeline.Submit();
            pipeline.Take();
        }
    }
    pipeline.Submit();
}

#if !defined(_WIN32)
// A record is streamed once it is longer than this; tests build the tool
// with a small one.
#if defined(ZORVANE_CLI_LONG_RECORD)
constexpr std::size_t kLongRecord = ZORVANE_CLI_LONG_RECORD;
#else
constexpr std::size_t kLongRecord = 8u << 20;
#endif

// A record longer than kLongRecord, which no batch holds: read in pieces
// through the core's stream calls, so that memory stays the same however
// long it is. Whether it is bad is known only at its end, so its result is
// written where it can be cut back (a regular file: to where it began) or
// else held in an unnamed temporary file until it is known good (but for
// the null device). Its reject
// is read again from the input when that is a regular file, else from an
// unnamed copy made as it is read.
class LongRecords {
public:
    static constexpr std::size_t kPiece = 1u << 20;

    LongRecords(Pass& pass, platform::File& input, char separator) noexcept
        : pass_(pass), input_(input), separator_(separator) {}

    // The record whose first bytes, read last, are `start` (no separator
    // among them): read to its separator or the end of the input, its result
    // written, or as a bad record reported. The bytes read after it go to
    // `rest`; `consumed` counts every byte read. False when the run stops
    // at it (a bad record without --keep-going).
    bool Take(const Buffer& start, Buffer& rest, std::uint64_t& consumed, bool& atEnd) {
        const Options& o = pass_.options;
        RecordWriter& out = *pass_.out;
        out.Flush();
        platform::File& target = out.Target();
        // A digest is short and never bad, and the null device keeps
        // nothing: neither needs to be cut back or held.
        const bool direct = o.command == Command::Md5 || target.IsNullDevice();
        std::uint64_t outStart = 0;
        const bool cutBack = !direct && target.Id().regular && target.Position(outStart);
        std::optional<platform::File> heldFile;
        std::optional<RecordWriter> held;
        if (!direct && !cutBack) {
            heldFile.emplace(platform::UnnamedTemporaryFile());
            held.emplace(*heldFile);
        }
        RecordWriter& result = held ? *held : out;
        std::uint64_t inputStart = 0;
        const bool rereads = pass_.bad.Rejects() && input_.Id().regular && input_.Position(inputStart) &&
                             inputStart >= start.Size();
        inputStart -= rereads ? start.Size() : 0;
        std::optional<platform::File> copyFile;
        std::optional<RecordWriter> copy;
        if (pass_.bad.Rejects() && !rereads) {
            copyFile.emplace(platform::UnnamedTemporaryFile());
            copy.emplace(*copyFile);
        }

        TextStream stream(pass_.service);
        Buffer made;
        std::uint64_t resultSize = 0;
        auto give = [&](const char* data, std::size_t size) {
            stream.Update(data, size, made);
            if (made.Size() >= kPiece) {
                result.Append(made.View());
                resultSize += made.Size();
                made.Wipe();
            }
        };
        // The last byte given is kept back: it may be the CR of a CRLF.
        char last = 0;
        bool haveLast = false;
        std::uint64_t textSize = 0;
        auto text = [&](const char* data, std::size_t size) {
            if (size == 0) {
                return;
            }
            if (haveLast) {
                give(&last, 1);
            }
            give(data, size - 1);
            last = data[size - 1];
            haveLast = true;
            textSize += size;
        };
        auto raw = [&](const char* data, std::size_t size) {
            if (copy) {
                copy->Append(std::string_view(data, size));
            }
        };

        bool terminated = false;
        Buffer piece(kPiece);
        try {
            text(start.Data(), start.Size());
            raw(start.Data(), start.Size());
            for (;;) {
                const std::size_t n = input_.Read(piece.Data(), kPiece);
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                consumed += n;
                const auto* stop = static_cast<const char*>(std::memchr(piece.Data(), separator_, n));
                const std::size_t textEnd = stop == nullptr ? n : static_cast<std::size_t>(stop - piece.Data());
                text(piece.Data(), textEnd);
                if (stop != nullptr) {
                    raw(piece.Data(), textEnd + 1);
                    rest.Append(piece.Data() + textEnd + 1, n - textEnd - 1);
                    terminated = true;
                    break;
                }
                raw(piece.Data(), n);
            }
            piece.Wipe(kPiece);
        } catch (...) {
            // Nothing is left of a record that a failure cut short.
            piece.Wipe(kPiece);
            if (cutBack) {
                try {
                    out.Flush();
                    target.CutBack(outStart);
                } catch (const IoError&) {
                }
            }
            throw;
        }
        // With --crlf a CR before the separator belongs to it.
        const bool crEnds = haveLast && last == '\r';
        const unsigned tail = !terminated ? 0u : o.crlf && crEnds ? 2u : 1u;
        if (haveLast && tail != 2) {
            give(&last, 1);
        } else if (tail == 2) {
            --textSize;
        }
        std::uint64_t drop = 0;
        bool noText = false;
        const char* message = stream.Final(made, drop, noText);
        result.Append(made.View());
        resultSize += made.Size();
        made.Wipe();
        last = 0;

        ++pass_.records;
        pass_.endsWithCr |= pass_.watchCr && crEnds;
        if (message == nullptr) {
            if (cutBack) {
                out.Flush();
                if (drop != 0) {
                    target.CutBack(outStart + resultSize - drop);
                }
            } else if (held) {
                held->Flush();
                CopyOut(*heldFile, 0, resultSize - drop, out);
            }
            out.Append(pass_.separator);
            pass_.progress.Update(consumed, pass_.records);
            return true;
        }
        if (cutBack) {
            out.Flush();
            target.CutBack(outStart);
        }
        pass_.noText += noText ? 1 : 0;
        const std::uint64_t rawSize = textSize + tail;
        pass_.bad.Add(pass_.records, 0, {}, message,
                      [&](RecordWriter& to) {
                          if (rereads) {
                              CopyOut(input_, inputStart, rawSize, to);
                          } else {
                              copy->Flush();
                              CopyOut(*copyFile, 0, rawSize, to);
                          }
                      },
                      terminated);
        if (!o.keepGoing) {
            return false;
        }
        if (o.standIn == StandIn::Mark) {
            out.Append(o.mark);
        }
        if (o.standIn != StandIn::Skip) {
            out.Append(pass_.separator);
        }
        pass_.progress.Update(consumed, pass_.records);
        return true;
    }

private:
    // `size` bytes of `from` at `offset`, appended to `to`.
    static void CopyOut(platform::File& from, std::uint64_t offset, std::uint64_t size, RecordWriter& to) {
        to.Flush();
        if (from.SendTo(to.Target(), offset, size)) {
            to.Count(size);
            return;
        }
        Buffer piece(kPiece);
        while (size != 0) {
            const std::size_t want = size < kPiece ? static_cast<std::size_t>(size) : kPiece;
            const std::size_t n = from.ReadAt(piece.Data(), want, offset);
            if (n == 0) {
                throw IoError("cannot read " + from.Name() + ": it is shorter than what was written to it");
            }
            to.Append(std::string_view(piece.Data(), n));
            offset += n;
            size -= n;
        }
        piece.Wipe(kPiece);
    }

    Pass& pass_;
    platform::File& input_;
    char separator_;
};
#endif

// Records that end at a separator byte, read in blocks straight into the
// batches; the threads that do a batch split it into its records. A batch
// ends after its last separator: the bytes after it, the start of the next
// record, begin the next batch. With `keepUp` the whole records read so far
// are handed over before every read, which may wait (a pipe, a terminal),
// so that the output keeps up with the input.
class ChunkReader {
public:
    ChunkReader(platform::File& input, char separator, RecordWriter* keepUp) noexcept
        : input_(input), separator_(separator), keepUp_(keepUp) {}
#if !defined(_WIN32)
    // Records longer than kLongRecord go through `longRecords`.
    void StreamLong(LongRecords* longRecords) noexcept { long_ = longRecords; }
#endif

    void Gather(Pipeline& pipeline, bool writesHere) {
        pipeline.Take();
        for (;;) {
            if (ReadIntoBatch(pipeline, input_, keepUp_, writesHere, carry_, consumed_,
                              [&] { HandOver(pipeline, false); }) == 0) {
                break;
            }
            Batch& filling = pipeline.Current();
#if !defined(_WIN32)
            if (long_ != nullptr && filling.bytes.Size() >= kLongRecord) {
                HandOver(pipeline, false);
                // No separator in what is left: one record, too long to hold.
                if (lastEnd_ == 0 && pipeline.Current().bytes.Size() >= kLongRecord && !TakeLong(pipeline)) {
                    break;
                }
                continue;
            }
#endif
            if (filling.bytes.Size() >= Pipeline::kBatchBytes || CapEnd(filling) != 0) {
                HandOver(pipeline, false);
            }
        }
        // At the end of the input every byte left is a record, the last one without a separator.
        HandOver(pipeline, true);
        carry_.Wipe();
    }

    std::uint64_t Consumed() const noexcept { return consumed_; }

private:
#if !defined(_WIN32)
    // The long record that the batch being filled begins, once every batch
    // before it is written. False when the run ends at it.
    bool TakeLong(Pipeline& pipeline) {
        pipeline.Drain();
        Batch& batch = pipeline.Current();
        bool atEnd = false;
        bool goOn = false;
        carry_.Clear();
        try {
            goOn = !pipeline.Stopped() && long_->Take(batch.bytes, carry_, consumed_, atEnd);
        } catch (...) {
            batch.bytes.Wipe();
            carry_.Wipe();
            pipeline.Resume();
            throw;
        }
        batch.bytes.Wipe();
        batch.bytes.Append(carry_.View());
        carry_.Wipe();
        searched_ = 0;
        lastEnd_ = 0;
        counted_ = 0;
        records_ = 0;
        capEnd_ = 0;
        if (!goOn) {
            batch.bytes.Wipe();
            pipeline.Halt();
        }
        pipeline.Resume();
        return goOn && !atEnd;
    }
#endif

    // Hands over the batch up to its last separator (`all`: every byte), and
    // begins the next with the bytes after it.
    void HandOver(Pipeline& pipeline, bool all) {
        // A batch holds at most kBatchItems records, so that short records
        // take no more memory than long ones.
        for (std::size_t cap = CapEnd(pipeline.Current()); cap != 0; cap = CapEnd(pipeline.Current())) {
            Cut(pipeline, cap);
        }
        Batch& batch = pipeline.Current();
        const char* data = batch.bytes.Data();
        std::size_t end = batch.bytes.Size();
        if (!all) {
            // Only the bytes read since the last look: a long record is scanned once.
            std::size_t at = end;
            while (at > searched_ && data[at - 1] != separator_) {
                --at;
            }
            if (at > searched_) {
                lastEnd_ = at;
            }
            searched_ = end;
            end = lastEnd_;
            if (end == 0) {
                return;  // no whole record yet
            }
        }
        Cut(pipeline, end);
    }

    // Hands over the batch up to `end`, and begins the next with the bytes after it.
    void Cut(Pipeline& pipeline, std::size_t end) {
        Batch& batch = pipeline.Current();
        searched_ = 0;
        lastEnd_ = 0;
        counted_ = 0;
        records_ = 0;
        capEnd_ = 0;
        carry_.Clear();
        carry_.Append(batch.bytes.Data() + end, batch.bytes.Size() - end);
        zorvane_wipe(batch.bytes.Data() + end, batch.bytes.Size() - end);
        batch.bytes.Resize(end);
        batch.consumed = consumed_;
        pipeline.Submit();
        Batch& next = pipeline.Take();
        next.bytes.Append(carry_.View());
        carry_.Wipe();
    }

    // The end of the kBatchItems-th record of the batch being filled, once
    // it has that many, else 0. The bytes are counted once, as they come.
    std::size_t CapEnd(const Batch& batch) noexcept {
        if (capEnd_ == 0) {
            capEnd_ = EndOfNth(batch.bytes.Data(), batch.bytes.Size(), separator_, Pipeline::kBatchItems, counted_,
                               records_);
        }
        return capEnd_;
    }

    platform::File& input_;
    char separator_;
    RecordWriter* keepUp_;
#if !defined(_WIN32)
    LongRecords* long_ = nullptr;
#endif
    Buffer carry_;
    std::uint64_t consumed_ = 0;
    std::size_t searched_ = 0;  // of the batch being filled: the bytes looked at for a separator
    std::size_t lastEnd_ = 0;   // and the end of its last whole record (0: none yet)
    std::size_t counted_ = 0;   // and the bytes whose separators are counted,
    std::size_t records_ = 0;   // how many there are,
    std::size_t capEnd_ = 0;    // and where its kBatchItems-th record ends (0: not so many yet)
};

// A line's text and what ended it, as it came.
std::string_view LineAsItCame(const Batch& batch, const Item& item) {
    return {batch.bytes.Data() + item.begin, item.size + item.tail};
}

// Lines, -z records and arguments: each through the service, or with
// --check each digest line checked.
class LineWork final : public BatchWork {
public:
    LineWork(const Pass& pass, char recordSeparator) noexcept : pass_(pass), recordSeparator_(recordSeparator) {}

    void Do(Batch& batch) const override {
        if (batch.items.empty()) {
            Split(batch);
        }
        if (pass_.options.check) {
            Check(batch);
            return;
        }
        // The texts one after another, without their separators, for the core
        // (one text, a long record most often, is taken where it is).
        const std::size_t count = batch.items.size();
        batch.offsets.resize(count + 1);
        batch.texts.Clear();
        const char* texts = batch.bytes.Data();
        if (count == 1) {
            batch.offsets[0] = batch.items[0].begin;
            batch.offsets[1] = batch.items[0].begin + batch.items[0].size;
        } else {
            batch.texts.Reserve(batch.bytes.Size() + kSlack);
            batch.bytes.Reserve(batch.bytes.Size() + kSlack);
            texts = batch.texts.Data();
            char* to = batch.texts.Data();
            const char* from = batch.bytes.Data();
            std::size_t at = 0;
            for (std::size_t i = 0; i < count; ++i) {
                batch.offsets[i] = at;
                CopyShort(to + at, from + batch.items[i].begin, batch.items[i].size);
                at += batch.items[i].size;
            }
            batch.offsets[count] = at;
            batch.texts.Resize(at);
        }
        pass_.service.ApplyMany(texts, batch.offsets, batch.results, batch.resultOffsets, batch.verdicts);
        const Options& o = pass_.options;
        const bool plainTexts = o.command != Command::Decrypt;
        if (plainTexts) {
            batch.texts.Wipe(kSlack);  // the copy is done with
        }
        const std::string_view separator = pass_.separator;
        batch.output.Clear();
        if (count == 1 && batch.verdicts.bad[0] == 0) {
            // One result, which may be long, is written from where it is.
            batch.results.Append(separator);
            batch.items[0].outSize = batch.results.Size();
            batch.items[0].fromResults = true;
            return;
        }
        batch.output.Reserve(batch.results.Size() + count * (separator.size() + o.mark.size()) + kSlack);
        char* out = batch.output.Data();
        const char* results = batch.results.Data();
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Item& item = batch.items[i];
            const std::size_t begin = at;
            if (batch.verdicts.bad[i] == 0) {
                const std::size_t size = batch.resultOffsets[i + 1] - batch.resultOffsets[i];
                CopyShort(out + at, results + batch.resultOffsets[i], size);
                at += size;
                out[at] = separator[0];
                out[at + 1] = separator.back();  // within kSlack when the separator is one byte
                at += separator.size();
            } else {
                item.problem = AddProblem(batch, {}, batch.verdicts.messages[batch.verdicts.bad[i] - 1]);
                item.noText = batch.verdicts.noText[i] != 0;
                if (o.standIn == StandIn::Mark) {
                    std::memcpy(out + at, o.mark.data(), o.mark.size());
                    at += o.mark.size();
                }
                if (o.standIn != StandIn::Skip) {
                    std::memcpy(out + at, separator.data(), separator.size());
                    at += separator.size();
                }
            }
            item.outSize = at - begin;
        }
        batch.output.Resize(at);
        // With no bad record the batch writes its output in one piece, and
        // nothing else of it is needed: the plain texts go at once.
        batch.plain = batch.problems.empty();
        if (batch.plain) {
            if (plainTexts) {
                batch.bytes.Wipe(kSlack);
            } else {
                batch.results.Wipe(kSlack);
            }
        }
    }

private:
    // The records of a block of input: one at each separator, and at the end
    // of the input one without.
    void Split(Batch& batch) const {
        const char* data = batch.bytes.Data();
        const std::size_t size = batch.bytes.Size();
        const bool dropCr = pass_.options.crlf;
        const bool watchCr = pass_.watchCr;
        std::size_t at = 0;  // where the next record begins
        bool anyCr = false;
        auto record = [&](std::size_t end) {
            // Filled where it stands: a copy through the stack stalls on its stores.
            Item& item = batch.items.emplace_back();
            item.begin = at;
            if (end == size) {
                item.size = size - at;
            } else {
                const bool cr = dropCr && end > at && data[end - 1] == '\r';
                item.size = end - at - (cr ? 1 : 0);
                item.tail = static_cast<unsigned char>(cr ? 2 : 1);
            }
            // Without a branch on the bytes of a record, which may be a plain text.
            item.cr = watchCr && item.size != 0 && data[item.begin + item.size - 1] == '\r';
            anyCr |= item.cr;
            at = end + 1;
        };
        std::size_t scanned = 0;
#if defined(__SSE2__)
        // 64 bytes at a time, a bit for each separator among them: records
        // are short, and a search for each would cost more than its bytes.
        const __m128i separators = _mm_set1_epi8(recordSeparator_);
        for (; size - scanned >= 64; scanned += 64) {
            std::uint64_t hits = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + scanned + 16 * k));
                hits |= static_cast<std::uint64_t>(static_cast<unsigned>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, separators))))
                        << (16 * k);
            }
            while (hits != 0) {
                record(scanned + static_cast<std::size_t>(__builtin_ctzll(hits)));
                hits &= hits - 1;
            }
        }
#endif
        // The rest: the search goes on from where the blocks ended.
        while (at < size) {
            const std::size_t from = std::max(at, scanned);
            const auto* stop = static_cast<const char*>(std::memchr(data + from, recordSeparator_, size - from));
            record(stop == nullptr ? size : static_cast<std::size_t>(stop - data));
        }
        batch.anyCr = anyCr;
    }

    // Records of a stored digest, two spaces and the text.
    void Check(Batch& batch) const {
        for (Item& item : batch.items) {
            const std::string_view line(batch.bytes.Data() + item.begin, item.size);
            bool valid = false;
            bool matches = false;
            if (line.size() >= ZORVANE_MD5_HEX_SIZE + 2 && line.substr(ZORVANE_MD5_HEX_SIZE, 2) == "  ") {
                matches =
                    DigestMatches(line.substr(ZORVANE_MD5_HEX_SIZE + 2), line.substr(0, ZORVANE_MD5_HEX_SIZE), valid);
            }
            const std::size_t out = batch.output.Size();
            if (!matches) {
                item.problem = AddProblem(batch, {}, valid ? "digest does not match" : "not a digest line");
            } else if (pass_.out != nullptr) {
                pass_.AppendAsItCame(batch.output, LineAsItCame(batch, item), item.tail != 0);
            }
            item.outSize = batch.output.Size() - out;
        }
    }

    const Pass& pass_;
    char recordSeparator_;
};

// Writes the batches in order: each record's output, each bad record's
// message and reject, and the stop at the first bad record without
// --keep-going.
class PassSink final : public BatchSink {
public:
    PassSink(Pass& pass, bool csv, bool flushWhenIdle) noexcept
        : pass_(pass), csv_(csv), flushWhenIdle_(flushWhenIdle) {}

    bool Write(Batch& batch) override {
        RecordWriter* out = pass_.out;
        if (batch.plain) {
            // Every record good, and its output where the one before it ends.
            if (out != nullptr) {
                out->Append(batch.output.View());
            }
            const std::uint64_t before = pass_.records;
            pass_.records += batch.items.size();
            pass_.endsWithCr |= batch.anyCr;
            pass_.line += batch.newlines;
            pass_.progress.UpdateMany(batch.consumed, before, pass_.records);
            return true;
        }
        const bool stops = !pass_.options.keepGoing && !pass_.options.check;
        // The output of good records in a row is written in one piece.
        std::size_t from = 0;
        std::size_t to = 0;
        auto writeRun = [&] {
            if (out != nullptr && to > from) {
                out->Append(std::string_view(batch.output.Data() + from, to - from));
            }
            from = to;
        };
        std::size_t at = 0;  // where the item's output begins
        for (std::size_t i = 0; i < batch.items.size(); ++i) {
            const Item& item = batch.items[i];
            if (item.blank) {  // an empty CSV line, which is no record
                writeRun();
                if (out != nullptr) {
                    out->Append(std::string_view(batch.bytes.Data() + item.begin, item.size));
                }
                continue;
            }
            ++pass_.records;
            pass_.endsWithCr |= item.cr;
            if (item.problem != 0) {
                writeRun();
                const Problem& problem = batch.problems[item.problem - 1];
                pass_.mismatches += pass_.options.check ? 1 : 0;
                pass_.noText += item.noText ? 1 : 0;
                if (csv_) {
                    const CsvItem& record = batch.csv[i];
                    pass_.bad.Add(pass_.records, pass_.line + record.line, problem.field, problem.message,
                                  std::string_view(batch.bytes.Data() + item.begin, item.size),
                                  record.bodyEnd != item.size);
                } else {
                    pass_.bad.Add(pass_.records, 0, {}, problem.message, LineAsItCame(batch, item),
                                  item.tail != 0);
                }
                if (stops) {
                    return false;
                }
            }
            if (item.fromResults) {
                writeRun();
                if (out != nullptr) {
                    out->Append(std::string_view(batch.results.Data(), item.outSize));
                }
                pass_.progress.Update(batch.consumed, pass_.records);
                continue;
            }
            if (from == to) {
                from = to = at;
            }
            at += item.outSize;
            to = at;
            pass_.progress.Update(batch.consumed, pass_.records);
        }
        writeRun();
        pass_.line += batch.newlines;
        return true;
    }

    void Idle() override {
        if (flushWhenIdle_ && pass_.out != nullptr) {
            pass_.out->Flush();
        }
    }

private:
    Pass& pass_;
    bool csv_;
    bool flushWhenIdle_;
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
    const bool keepUp = out && !output.file;
    FlushFirst flush(keepUp ? &*out : nullptr);

    const std::string_view separator = o.null ? std::string_view("\0", 1) : o.crlf ? "\r\n" : "\n";
    const char recordSeparator = o.null ? '\0' : '\n';
    const Carrier carrier = o.csv ? Carrier::CsvField : o.null ? Carrier::NullTerminated : Carrier::Line;
    TextService service(o.command, cipher.get(), o.strict, carrier, o.utf8);
    BadRecords bad(o.maxErrors, rejected ? &*rejected : nullptr, separator, flush, progress, o.status);
    Pass pass(o, service, out ? &*out : nullptr, bad, progress, separator);
    pass.watchCr = o.StreamsInput() && !o.csv && !o.null && !o.crlf;
    PassSink sink(pass, o.csv, keepUp);
    // The TEXT arguments are few: they are done on this thread.
    const unsigned threads = !o.StreamsInput() ? 1u : o.jobs != 0 ? o.jobs : platform::UsableProcessors();

    bool completed = true;
    bool badHeader = false;
    // The records through the pipeline; false when a bad record stopped them.
    auto through = [&](const BatchWork& work, auto&& gather) {
        // What a batch holds of plain text: md5 and encrypt read it, decrypt and --check write it.
        Pipeline pipeline(threads, work, sink, o.command != Command::Decrypt, o.command == Command::Decrypt || o.check);
        try {
            gather(pipeline);
        } catch (...) {
            // What was read before a failure is written, as far as it goes.
            try {
                pipeline.Submit();
                pipeline.Finish();
            } catch (...) {
            }
            throw;
        }
        pipeline.Finish();
        return !pipeline.Stopped();
    };
    try {
        if (o.csv) {
            CsvReader reader(input, o.delimiter, &flush);
            CsvPass csv(pass, reader, input, keepUp ? &*out : nullptr);
            switch (csv.Begin()) {
                case CsvPass::Start::Empty:
                    break;
                case CsvPass::Start::BadHeader:
                    completed = false;
                    badHeader = true;
                    break;
                case CsvPass::Start::Ready: {
                    const CsvWork work(csv);
                    completed = through(work, [&](Pipeline& pipeline) { csv.Gather(pipeline, threads == 1); });
                    break;
                }
            }
            progress.Finish(csv.Consumed(), pass.records);
        } else {
            const LineWork work(pass, recordSeparator);
            if (o.StreamsInput()) {
                ChunkReader reader(input, recordSeparator, keepUp ? &*out : nullptr);
#if !defined(_WIN32)
                // md5 --check keeps each line whole.
                LongRecords longRecords(pass, input, recordSeparator);
                if (!o.check) {
                    reader.StreamLong(&longRecords);
                }
#endif
                completed = through(work, [&](Pipeline& pipeline) { reader.Gather(pipeline, threads == 1); });
                progress.Finish(reader.Consumed(), pass.records);
            } else {
                ArgumentRecords arguments(o.texts);
                completed = through(work, [&](Pipeline& pipeline) { GatherArguments(arguments, pipeline); });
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
        bad.Say("zorvane: %llu of %llu digests did not match", static_cast<unsigned long long>(pass.mismatches),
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

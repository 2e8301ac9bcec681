// Records in batches: the reader gathers them, the batch calls of the core
// do a batch's texts in wide passes, and the batches are written in the
// order they were read. With -j N, N threads do the batches while one reads
// and one writes; memory stays that of a bounded number of batches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "csv.hpp"
#include "platform.hpp"
#include "service.hpp"

namespace zorvane::cli {

// One record of a batch (in CSV also an empty line, which is no record).
// Records are numbered in the order they are written; a record's output
// follows the one before it in Batch::output.
struct Item {
    std::size_t begin = 0;     // of its bytes in Batch::bytes: a line's text, or a CSV record's raw bytes
    std::size_t size = 0;
    std::size_t outSize = 0;   // of what it writes
    std::uint32_t problem = 0; // 0: good; else 1 + its problem in Batch::problems
    unsigned char tail = 0;    // a line's ending: 0 none, 1 the separator, 2 CR and the separator
    bool cr = false;           // a line read without --crlf that ends with a carriage return
    bool blank = false;        // CSV: an empty line, written as it came
    bool noText = false;       // bad: its hex decrypted to bytes that are no text
    bool fromResults = false;  // what it writes is Batch::results, not a part of Batch::output
};

// What only a CSV record has, beside its Item.
struct CsvItem {
    std::uint64_t line = 0;      // the line it begins on, counted from its batch's first (0)
    std::size_t bodyEnd = 0;     // where its line ending starts
    std::size_t fields = 0;      // its first field in Batch::fields
    std::size_t fieldCount = 0;
    bool unterminatedQuote = false;
};

// What made a record bad: the field (CSV) and the message.
struct Problem {
    std::string field;
    std::string message;
};

struct Batch {
    Buffer bytes;  // the items' bytes, one after another
    std::vector<Item> items;
    std::vector<CsvItem> csv;      // CSV: one for each item
    std::vector<CsvField> fields;  // CSV: offsets into each record's raw bytes
    std::uint64_t newlines = 0;    // CSV: the newline bytes of its records
    bool inputStart = false;       // CSV: its bytes begin the input (a byte-order mark may come first)
    bool anyCr = false;            // an item's `cr`
    // Every item is a good record whose output follows the one before it in
    // `output`: the batch is written in one piece, and needs nothing else.
    bool plain = false;
    std::uint64_t consumed = 0;    // input taken once its last record was read, for the progress line
    Buffer output;                 // what the items write, one after another
    std::vector<Problem> problems;
    std::exception_ptr failure;  // what doing the batch threw, reported in its turn

    // Room for the work on the batch, kept from batch to batch.
    Buffer texts;
    std::vector<std::size_t> offsets;
    Buffer results;
    std::vector<std::size_t> resultOffsets;
    Buffer scratch;
    Verdicts verdicts;
    std::vector<std::size_t> firstValue;  // CSV: each record's first value in `texts`

    enum class Stage : unsigned char { Filling, Waiting, Working, Done };
    Stage stage = Stage::Filling;  // the pipeline's

    // No records, and no bytes to split into records.
    bool Empty() const noexcept { return items.empty() && bytes.Empty(); }
    void Clear() noexcept;
    // Empties the batch, with the buffers that may hold plain texts zeroed:
    // with `input` those of the records as read, with `output` those of their results.
    void Wipe(bool input = true, bool output = true) noexcept;
};

// Does the texts of a batch: fills its output and problems. Called on any
// thread, for several batches at once.
class BatchWork {
public:
    virtual void Do(Batch& batch) const = 0;

protected:
    ~BatchWork() = default;
};

// Writes a batch that is done, in input order, on one thread. False when a
// bad record stops the run.
class BatchSink {
public:
    virtual bool Write(Batch& batch) = 0;
    // Nothing is ready to write: what was written so far goes out.
    virtual void Idle() = 0;

protected:
    ~BatchSink() = default;
};

class Pipeline {
public:
    // With `jobs` 1 a batch is done and written on the caller's thread when
    // it is handed over; else `jobs` threads do batches and one more writes.
    // `plainInput` and `plainOutput` tell which buffers of a batch are wiped
    // once it is written (the records as read; their results).
    Pipeline(unsigned jobs, const BatchWork& work, BatchSink& sink, bool plainInput = true, bool plainOutput = true);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // An empty batch to fill; waits while as many batches as memory allows
    // are on their way.
    Batch& Take();
    // Hands the batch from Take() over, to be done and written.
    void Submit();
    // The batch from Take(), for the reader to go on filling.
    Batch& Current() noexcept { return *current_; }
    // Whether the run stops: a bad record, or a failure to write.
    bool Stopped() const noexcept;
    // Waits until every batch handed over is written, and rethrows what
    // doing or writing one threw.
    void Finish();
    // Waits until every batch handed over is written and the writer leaves
    // the output alone, so that the caller may write to it (a record too long
    // for a batch), until Resume().
    void Drain();
    void Resume() noexcept;
    // Stops the run from the reader's side: a bad record that it wrote itself.
    void Halt() noexcept;

    // Batches gather records up to about this many bytes, or this many
    // records: large enough that handing a batch from thread to thread costs
    // little beside doing it, small enough that a batch's buffers stay in a
    // core's cache.
    static constexpr std::size_t kBatchBytes = 256 * 1024;
    static constexpr std::size_t kBatchItems = 16384;

private:
    static void RunWorker(void* self);
    static void RunWriter(void* self);
    void Worker();
    void Writer();
    void Stop(std::exception_ptr failure);
    void WakeEveryone() noexcept;
    void Close() noexcept;
    void Shutdown() noexcept;

    void Recycle(Batch& batch) noexcept { batch.Wipe(plainInput_, plainOutput_); }

    unsigned jobs_;
    bool plainInput_;
    bool plainOutput_;
    const BatchWork& work_;
    BatchSink& sink_;
    platform::Monitor monitor_;
    std::vector<std::unique_ptr<Batch>> owned_;
    std::vector<Batch*> free_;
    std::deque<Batch*> queue_;  // handed over, not yet written, in input order
    Batch* current_ = nullptr;
    bool closing_ = false;
    bool paused_ = false;  // Drain(): the writer does not even flush
    bool busy_ = false;    // the writer is writing or flushing
    std::atomic<bool> stopped_{false};
    std::size_t waiting_ = 0;  // batches handed over that no thread does yet
    std::exception_ptr failure_;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace zorvane::cli

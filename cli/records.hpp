// Streams of records: the input read in blocks with each record kept in one
// piece, records that end at a separator, the buffered output, and the
// progress line. Memory stays that of the largest record (a line or -z
// record longer than a few MiB is streamed instead), however many records
// pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffer.hpp"
#include "platform.hpp"

namespace zorvane::cli {

// Flushes what has been written so far: before a read that may wait, so
// that the output keeps up with the input on a pipe, and before a message,
// so that the records before it come first.
class FlushPoint {
public:
    virtual void operator()() = 0;

protected:
    ~FlushPoint() = default;
};

// The input, read in blocks into a buffer that keeps the bytes of the
// record being read together, however many reads it takes.
class InputBuffer {
public:
    static constexpr std::size_t kBlock = 64 * 1024;

    InputBuffer(platform::File& file, FlushPoint* flush, std::size_t block = kBlock);

    const char* Data() const noexcept { return buffer_.Data(); }
    std::size_t End() const noexcept { return end_; }
    // Reads more bytes after End(). The bytes from `keep` on stay, moved to
    // the front: offsets into the buffer shift by Shift(). False at the end
    // of the input, when no byte came.
    bool ReadMore(std::size_t keep);
    std::size_t Shift() const noexcept { return shift_; }
    // Whether a read found the end of the input.
    bool AtEnd() const noexcept { return eof_; }
    // Bytes of the input taken so far, up to `offset` of the buffer.
    std::uint64_t Consumed(std::size_t offset) const noexcept { return dropped_ + offset; }

private:
    platform::File& file_;
    FlushPoint* flush_;
    std::size_t block_;
    Buffer buffer_;
    std::size_t end_ = 0;
    std::size_t shift_ = 0;
    std::uint64_t dropped_ = 0;
    bool eof_ = false;
};

// One record as it came: `text` without its separator, `raw` with it (a
// last record may have none).
struct Record {
    std::string_view text;
    std::string_view raw;
    bool terminated = false;
};

// Records that end at a separator byte ('\n' or '\0'). With `dropCr`, one
// carriage return right before the separator belongs to the separator (a
// line from Windows). The views stay valid until the next call.
class RecordReader {
public:
    RecordReader(platform::File& file, char separator, bool dropCr, FlushPoint* flush,
                 std::size_t block = InputBuffer::kBlock);

    // False at the end of the input. A last record without a separator
    // counts; an empty input has none.
    bool Next(Record& record);
    std::uint64_t Consumed() const noexcept { return input_.Consumed(begin_); }

private:
    InputBuffer input_;
    char separator_;
    bool dropCr_;
    std::size_t begin_ = 0;
};

// Buffered output over a file.
class RecordWriter {
public:
    explicit RecordWriter(platform::File& file);
    ~RecordWriter() = default;  // a failure to flush here could not be reported: callers Flush()
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void Append(std::string_view bytes);
    void Append(char c) {
        if (buffer_.Size() == buffer_.Capacity()) {
            Flush();
        }
        buffer_.Data()[buffer_.Size()] = c;
        buffer_.Grow(1);
    }
    // Hands every buffered byte to the system.
    void Flush();
    std::uint64_t Written() const noexcept { return written_ + buffer_.Size(); }
    platform::File& Target() noexcept { return file_; }
    // After `size` bytes were written to Target() past the buffer, once it was flushed.
    void Count(std::uint64_t size) noexcept { written_ += size; }

private:
    platform::File& file_;
    Buffer buffer_;
    std::uint64_t written_ = 0;
};

// A progress line on standard error, rewritten in place a few times a second.
class Progress {
public:
    // Shown only when `total` exceeds the threshold and `terminal` is true.
    Progress(std::uint64_t total, bool terminal);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::uint64_t done, std::uint64_t records) noexcept {
        // The clock is read for one record in 256 only.
        if (enabled_ && (records & 255u) == 0) {
            Tick(done, records);
        }
    }
    // The same for the records after `from` up to `to`, done at once.
    void UpdateMany(std::uint64_t done, std::uint64_t from, std::uint64_t to) noexcept {
        if (enabled_ && (from >> 8) != (to >> 8)) {
            Tick(done, to);
        }
    }
    // Ends the line, so that a message can follow on a line of its own.
    void Break() noexcept;
    // The final figures, on a line of its own.
    void Finish(std::uint64_t done, std::uint64_t records) noexcept;

    static constexpr std::uint64_t kThreshold = 4u << 20;

private:
    void Tick(std::uint64_t done, std::uint64_t records) noexcept;
    void Show(std::uint64_t done, std::uint64_t records) noexcept;

    bool enabled_;
    bool onLine_ = false;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace zorvane::cli

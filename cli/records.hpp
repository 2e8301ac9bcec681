// Streams of records over file descriptors: a record is every byte up to its
// separator ('\n', or '\0' with -z). Memory stays that of the largest record,
// however many records pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::cli {

// A file could not be read or written; what() says which and why.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "NAME: strerror(errno)" as an IoError.
[[noreturn]] void ThrowIo(const std::string& what, int error);

// Zeroes memory in a way the compiler may not drop.
void Wipe(void* data, std::size_t size) noexcept;
void Wipe(std::string& s) noexcept;

class RecordReader {
public:
    // `beforeRead` runs before every read from the input, which may wait: a
    // writer flushes there, so that output keeps up with input on a pipe.
    RecordReader(int fd, std::string name, char separator, std::function<void()> beforeRead);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The next record without its separator; false at the end of the input.
    // A last record without a separator counts; an empty input has none.
    bool Next(std::string& record);
    // Bytes of the input taken so far.
    std::uint64_t Consumed() const noexcept { return consumed_; }

private:
    bool Fill();

    int fd_;
    std::string name_;
    char separator_;
    std::function<void()> beforeRead_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool eof_ = false;
};

class RecordWriter {
public:
    RecordWriter(int fd, std::string name, char separator);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Writes the record and its separator (buffered).
    void Write(std::string_view record);
    // Hands every buffered byte to the system.
    void Flush();

private:
    void WriteAll(const char* data, std::size_t size);

    int fd_;
    std::string name_;
    char separator_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// A progress line on standard error, rewritten in place a few times a second.
class Progress {
public:
    // Shown only when `total` exceeds the threshold and stderr is a terminal.
    explicit Progress(std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::uint64_t done, std::uint64_t records) noexcept;
    // Ends the line, so that a message can follow on a line of its own.
    void Break() noexcept;
    // The final figures, on a line of its own.
    void Finish(std::uint64_t done, std::uint64_t records) noexcept;

    static constexpr std::uint64_t kThreshold = 4u << 20;

private:
    void Show(std::uint64_t done, std::uint64_t records) noexcept;

    bool enabled_;
    bool onLine_ = false;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace zorvane::cli

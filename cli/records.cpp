#include "records.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvane::cli {
namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

void ThrowIo(const std::string& what, int error) {
    throw IoError(what + ": " + std::strerror(error));
}

void Wipe(void* data, std::size_t size) noexcept {
    if (size != 0) {
        explicit_bzero(data, size);
    }
}

void Wipe(std::string& s) noexcept { Wipe(s.data(), s.size()); }

namespace {

// Appends like std::string::append, but a buffer that grows is wiped before
// it is released: a record may be a plain text.
void AppendWiping(std::string& record, const char* data, std::size_t size) {
    if (record.size() + size > record.capacity()) {
        std::string grown;
        grown.reserve(std::max(record.size() + size, 2 * record.capacity()));
        grown.assign(record);
        Wipe(record.data(), record.capacity());
        record.swap(grown);
    }
    record.append(data, size);
}

}  // namespace

RecordReader::RecordReader(int fd, std::string name, char separator, std::function<void()> beforeRead)
    : fd_(fd),
      name_(std::move(name)),
      separator_(separator),
      beforeRead_(std::move(beforeRead)),
      buffer_(kBufferSize) {}

// The buffer held plain texts.
RecordReader::~RecordReader() { Wipe(buffer_.data(), buffer_.size()); }

bool RecordReader::Fill() {
    beforeRead_();
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) {
            ThrowIo("cannot read " + name_, errno);
        }
    }
}

bool RecordReader::Next(std::string& record) {
    record.clear();
    for (;;) {
        if (begin_ == end_ && (eof_ || !Fill())) {
            return !record.empty();
        }
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* stop = static_cast<const char*>(std::memchr(start, separator_, available));
        if (stop != nullptr) {
            const std::size_t length = static_cast<std::size_t>(stop - start);
            AppendWiping(record, start, length);
            begin_ += length + 1;
            consumed_ += length + 1;
            return true;
        }
        AppendWiping(record, start, available);
        begin_ = end_;
        consumed_ += available;
    }
}

RecordWriter::RecordWriter(int fd, std::string name, char separator)
    : fd_(fd), name_(std::move(name)), separator_(separator), buffer_(kBufferSize) {}

// A failure to flush here cannot be reported; callers Flush() first.
RecordWriter::~RecordWriter() { Wipe(buffer_.data(), buffer_.size()); }

void RecordWriter::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowIo("cannot write " + name_, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void RecordWriter::Write(std::string_view record) {
    if (used_ + record.size() + 1 > buffer_.size()) {
        Flush();
        if (record.size() + 1 > buffer_.size()) {  // too large to buffer
            WriteAll(record.data(), record.size());
            WriteAll(&separator_, 1);
            return;
        }
    }
    if (!record.empty()) {  // an empty view may have no address
        std::memcpy(buffer_.data() + used_, record.data(), record.size());
        used_ += record.size();
    }
    buffer_[used_++] = separator_;
}

void RecordWriter::Flush() {
    WriteAll(buffer_.data(), used_);
    used_ = 0;
}

Progress::Progress(std::uint64_t total)
    : enabled_(total > kThreshold && ::isatty(STDERR_FILENO) == 1),
      total_(total),
      next_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Break(); }

void Progress::Show(std::uint64_t done, std::uint64_t records) noexcept {
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
    std::fprintf(stderr, "\rzorvane: %3u%% of %llu MiB, %llu records", percent,
                 static_cast<unsigned long long>(total_ >> 20), static_cast<unsigned long long>(records));
    std::fflush(stderr);
    onLine_ = true;
}

void Progress::Update(std::uint64_t done, std::uint64_t records) noexcept {
    // The clock is read for one record in 256 only.
    if (!enabled_ || (records & 255u) != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) {
        return;
    }
    next_ = now + std::chrono::milliseconds(200);
    Show(done, records);
}

void Progress::Break() noexcept {
    if (onLine_) {
        std::fputc('\n', stderr);
        onLine_ = false;
    }
}

void Progress::Finish(std::uint64_t done, std::uint64_t records) noexcept {
    if (enabled_) {
        Show(done, records);
        Break();
    }
}

}  // namespace zorvane::cli

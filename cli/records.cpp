#include "records.hpp"

#include <cstdio>
#include <cstring>

namespace zorvane::cli {

InputBuffer::InputBuffer(platform::File& file, FlushPoint* flush, std::size_t block)
    : file_(file), flush_(flush), block_(block), buffer_(block) {}

bool InputBuffer::ReadMore(std::size_t keep) {
    shift_ = 0;
    if (eof_) {
        return false;
    }
    // The bytes before `keep` are done with: the record being read moves to
    // the front, and the buffer grows only when that record fills it.
    if (keep > 0) {
        const std::size_t kept = end_ - keep;
        std::memmove(buffer_.Data(), buffer_.Data() + keep, kept);
        zorvane_wipe(buffer_.Data() + kept, keep);  // the bytes left behind may be plain text
        dropped_ += keep;
        shift_ = keep;
        end_ = kept;
    }
    if (buffer_.Capacity() - end_ < block_) {
        buffer_.Resize(end_);
        buffer_.ReserveMore(block_);
    }
    if (flush_ != nullptr) {
        (*flush_)();
    }
    const std::size_t n = file_.Read(buffer_.Data() + end_, buffer_.Capacity() - end_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

RecordReader::RecordReader(platform::File& file, char separator, bool dropCr, FlushPoint* flush,
                           std::size_t block)
    : input_(file, flush, block), separator_(separator), dropCr_(dropCr) {}

bool RecordReader::Next(Record& record) {
    std::size_t scan = begin_;
    for (;;) {
        const char* data = input_.Data();
        const auto* stop = static_cast<const char*>(std::memchr(data + scan, separator_, input_.End() - scan));
        if (stop != nullptr) {
            const std::size_t at = static_cast<std::size_t>(stop - data);
            std::size_t textEnd = at;
            if (dropCr_ && textEnd > begin_ && data[textEnd - 1] == '\r') {
                --textEnd;
            }
            record.text = {data + begin_, textEnd - begin_};
            record.raw = {data + begin_, at + 1 - begin_};
            record.terminated = true;
            begin_ = at + 1;
            return true;
        }
        scan = input_.End();
        const bool more = input_.ReadMore(begin_);
        scan -= input_.Shift();
        begin_ -= input_.Shift();
        if (!more) {
            if (begin_ == input_.End()) {
                return false;
            }
            record.text = record.raw = {input_.Data() + begin_, input_.End() - begin_};
            record.terminated = false;
            begin_ = input_.End();
            return true;
        }
    }
}

RecordWriter::RecordWriter(platform::File& file) : file_(file), buffer_(InputBuffer::kBlock) {}

void RecordWriter::Append(std::string_view bytes) {
    if (bytes.size() > buffer_.Capacity() - buffer_.Size()) {
        Flush();
        if (bytes.size() > buffer_.Capacity()) {  // too large to buffer
            file_.WriteAll(bytes.data(), bytes.size());
            written_ += bytes.size();
            return;
        }
    }
    if (!bytes.empty()) {  // an empty view may have no address
        std::memcpy(buffer_.End(), bytes.data(), bytes.size());
        buffer_.Grow(bytes.size());
    }
}

void RecordWriter::Flush() {
    const std::size_t size = buffer_.Size();
    // Emptied first: after a failed write nothing is written twice.
    buffer_.Clear();
    written_ += size;
    file_.WriteAll(buffer_.Data(), size);
}

Progress::Progress(std::uint64_t total, bool terminal)
    : enabled_(total > kThreshold && terminal), total_(total), next_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Break(); }

void Progress::Show(std::uint64_t done, std::uint64_t records) noexcept {
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
    std::fprintf(stderr, "\rzorvane: %3u%% of %llu MiB, %llu records", percent,
                 static_cast<unsigned long long>(total_ >> 20), static_cast<unsigned long long>(records));
    std::fflush(stderr);
    onLine_ = true;
}

void Progress::Tick(std::uint64_t done, std::uint64_t records) noexcept {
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

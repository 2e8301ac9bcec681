// A growable byte buffer for texts that may be secret (keys, plain texts):
// memory it lets go of, when it grows or is destroyed, is wiped first.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include <zorvane/core.h>

namespace zorvane::cli {

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t capacity) { Reserve(capacity); }
    ~Buffer() { Release(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    char* Data() noexcept { return data_; }
    const char* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return capacity_; }
    std::string_view View() const noexcept { return {data_, size_}; }
    bool Empty() const noexcept { return size_ == 0; }

    // Room for `capacity` bytes in all; the bytes held stay. Throws
    // std::bad_alloc.
    void Reserve(std::size_t capacity) {
        if (capacity <= capacity_) {
            return;
        }
        // Growing by half keeps appends linear, and a buffer reused for
        // batches of about the same size no larger than it must be.
        const std::size_t half = capacity_ / 2;
        const std::size_t more = capacity_ > static_cast<std::size_t>(-1) - half ? capacity : capacity_ + half;
        const std::size_t grown = capacity > more ? capacity : more;
        char* data = new char[grown];
        if (size_ != 0) {
            std::memcpy(data, data_, size_);
        }
        FreeStorage();
        data_ = data;
        capacity_ = grown;
    }
    // Room for `extra` more bytes after the ones held.
    void ReserveMore(std::size_t extra) {
        if (extra > static_cast<std::size_t>(-1) - size_) {
            throw std::bad_alloc();
        }
        Reserve(size_ + extra);
    }
    void Append(const char* data, std::size_t size) {
        ReserveMore(size);
        if (size != 0) {
            std::memcpy(data_ + size_, data, size);
            size_ += size;
        }
    }
    void Append(std::string_view s) { Append(s.data(), s.size()); }
    void Append(char c) {
        ReserveMore(1);
        data_[size_++] = c;
    }
    // After writing up to Capacity() - Size() bytes at End().
    char* End() noexcept { return data_ + size_; }
    void Grow(std::size_t n) noexcept { size_ += n; }
    void Resize(std::size_t size) noexcept { size_ = size; }  // at most Capacity()
    void Clear() noexcept { size_ = 0; }
    // Zeroes the bytes held and empties the buffer.
    void Wipe() noexcept {
        zorvane_wipe(data_, size_);
        size_ = 0;
    }
    // The same, and up to `beyond` bytes after them that a copy in whole
    // pieces may have written.
    void Wipe(std::size_t beyond) noexcept {
        const std::size_t end = beyond < capacity_ - size_ ? size_ + beyond : capacity_;
        zorvane_wipe(data_, end);
        size_ = 0;
    }

private:
    void FreeStorage() noexcept {
        if (data_ != nullptr) {
            zorvane_wipe(data_, capacity_);
            delete[] data_;
            data_ = nullptr;
        }
    }
    void Release() noexcept {
        FreeStorage();
        size_ = 0;
        capacity_ = 0;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zorvane::cli

#include "report.hpp"

#include <cstdarg>
#include <cstdio>

namespace zorvane::cli {

void BadRecords::Add(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message,
                     std::string_view raw, bool terminated) {
    ++count_;
    Reject(raw, terminated);
    Show(record, line, field, message);
}

void BadRecords::Add(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message,
                     const std::function<void(RecordWriter&)>& copy, bool terminated) {
    ++count_;
    if (reject_ != nullptr) {
        copy(*reject_);
        RejectHeader({}, terminated);
        ++rejected_;
    }
    Show(record, line, field, message);
}

void BadRecords::Show(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message) {
    if (silent_) {
        return;
    }
    if (maxShown_ && count_ > *maxShown_) {
        if (count_ == *maxShown_ + 1) {
            Say("zorvane: more bad records are counted, not shown (--max-errors %llu)",
                static_cast<unsigned long long>(*maxShown_));
        }
        return;
    }
    flush_();
    progress_.Break();
    std::fprintf(stderr, "zorvane: record %llu", static_cast<unsigned long long>(record));
    if (line != 0 && line != record) {
        std::fprintf(stderr, " (line %llu)", static_cast<unsigned long long>(line));
    }
    if (!field.empty()) {
        std::fprintf(stderr, ": field %.*s", static_cast<int>(field.size()), field.data());
    }
    std::fprintf(stderr, ": %.*s\n", static_cast<int>(message.size()), message.data());
}

void BadRecords::RejectHeader(std::string_view raw, bool terminated) {
    if (reject_ != nullptr) {
        reject_->Append(raw);
        if (!terminated) {
            reject_->Append(separator_);
        }
    }
}

void BadRecords::Reject(std::string_view raw, bool terminated) {
    if (reject_ != nullptr) {
        RejectHeader(raw, terminated);
        ++rejected_;
    }
}

void BadRecords::Say(const char* format, ...) {
    if (silent_) {
        return;
    }
    flush_();
    progress_.Break();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

}  // namespace zorvane::cli

// Bad records: their messages on standard error, numbered by record and,
// where it differs, by line; at most --max-errors of them shown; and each
// one's bytes to the --reject file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "records.hpp"

namespace zorvane::cli {

class BadRecords {
public:
    // `reject` may be null; `separator` ends a rejected record that came
    // without one; `flush` runs before each message, and the progress line
    // is ended.
    // With `silent` nothing is shown; bad records are still counted and rejected.
    BadRecords(std::optional<std::uint64_t> maxShown, RecordWriter* reject, std::string_view separator,
               FlushPoint& flush, Progress& progress, bool silent = false) noexcept
        : maxShown_(maxShown), reject_(reject), separator_(separator), flush_(flush), progress_(progress),
          silent_(silent) {}

    // Counts a bad record and reports it: "zorvane: record N (line L): FIELD: MESSAGE",
    // the line only when it is not 0 and not N, the field only when given.
    void Add(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message,
             std::string_view raw, bool terminated);
    // The same for a record too long to hold: `copy` writes its bytes to the
    // reject file.
    void Add(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message,
             const std::function<void(RecordWriter&)>& copy, bool terminated);
    // A record that goes to the reject file first, unchanged: a CSV header.
    void RejectHeader(std::string_view raw, bool terminated);

    std::uint64_t Count() const noexcept { return count_; }
    bool Rejects() const noexcept { return reject_ != nullptr; }
    std::uint64_t Rejected() const noexcept { return rejected_; }

    // A line on standard error of the tool's own (none when silent).
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void Show(std::uint64_t record, std::uint64_t line, std::string_view field, std::string_view message);
    void Reject(std::string_view raw, bool terminated);

    std::optional<std::uint64_t> maxShown_;
    RecordWriter* reject_;
    std::string_view separator_;
    FlushPoint& flush_;
    Progress& progress_;
    bool silent_;
    std::uint64_t count_ = 0;
    std::uint64_t rejected_ = 0;
};

}  // namespace zorvane::cli

// What every pass over the records shares: the run's options, service,
// output and reports, and the counts the run ends with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "batch.hpp"
#include "options.hpp"
#include "records.hpp"
#include "report.hpp"
#include "service.hpp"

namespace zorvane::cli {

// Bytes that the buffers of a batch keep beyond their contents, so that
// CopyShort may read and write past the end of a short piece.
constexpr std::size_t kSlack = 32;

// Copies `size` bytes, in whole pieces of 32 for a short text: it reads and
// writes up to 31 bytes past the end of both, within their kSlack.
inline void CopyShort(char* to, const char* from, std::size_t size) noexcept {
    if (size > 4 * 32) {
        std::memcpy(to, from, size);
        return;
    }
    for (std::size_t done = 0; done < size; done += 32) {
        std::memcpy(to + done, from + done, 32);
    }
}

// Appends a piece that may be read up to 31 bytes past its end (one in a
// batch's records or results, which keep kSlack beyond them).
inline void AppendPiece(Buffer& to, std::string_view piece) {
    to.ReserveMore(piece.size() + kSlack);
    CopyShort(to.End(), piece.data(), piece.size());
    to.Grow(piece.size());
}

// Cuts a buffer back to `size` bytes: the ones after it, and the slack past
// them that copies in whole pieces may have written, are wiped.
inline void CutBack(Buffer& buffer, std::size_t size) noexcept {
    const std::size_t end = buffer.Capacity() - buffer.Size() < kSlack ? buffer.Capacity() : buffer.Size() + kSlack;
    zorvane_wipe(buffer.Data() + size, end - size);
    buffer.Resize(size);
}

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
    std::uint64_t records = 0;   // records written or reported
    std::uint64_t mismatches = 0;  // --check
    std::uint64_t noText = 0;  // bad records whose hex decrypted to bytes that are no text
    bool watchCr = false;      // lines read without --crlf
    bool endsWithCr = false;   // and one of them ended with a carriage return
    std::uint64_t line = 1;    // CSV: the line that the next batch written begins on
    Buffer scratch;    // a quoted field's value
    Buffer assembled;  // the CSV header written

    // A record passed through unchanged, with a separator when it came without.
    void AppendAsItCame(Buffer& to, std::string_view raw, bool terminated) const {
        to.Append(raw);
        if (!terminated) {
            to.Append(separator);
        }
    }
};

inline bool Full(const Batch& batch) noexcept {
    return batch.bytes.Size() >= Pipeline::kBatchBytes || batch.items.size() >= Pipeline::kBatchItems;
}

inline std::uint32_t AddProblem(Batch& batch, std::string_view field, std::string_view message) {
    batch.problems.push_back({std::string(field), std::string(message)});
    return static_cast<std::uint32_t>(batch.problems.size());
}

}  // namespace zorvane::cli

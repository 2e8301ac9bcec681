// What every pass over the records shares: the run's options, service,
// output and reports, and the counts the run ends with.
#pragma once

#include <algorithm>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Where the `n`th byte `c` of data[0, size) ends (just after it), else 0.
// Counts on from `counted` bytes, `found` of them `c`, and leaves both
// where it stopped: bytes that come later are counted once.
inline std::size_t EndOfNth(const char* data, std::size_t size, char c, std::size_t n, std::size_t& counted,
                            std::size_t& found) noexcept {
    std::size_t at = counted;
    std::size_t seen = found;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    // Blocks of 255 pieces of 16 bytes summed in bytes, which do not
    // overflow, while the count stays below n.
    constexpr std::size_t kSummed = 255 * 16;
    while (size - at >= kSummed) {
        __m128i sums = _mm_setzero_si128();
        for (std::size_t k = 0; k < kSummed; k += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, wanted));
        }
        const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
        const auto inBlock = static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
                             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
        if (seen + inBlock >= n) {
            break;  // the nth is in this block: found below, 64 bytes at a time
        }
        seen += inBlock;
        at += kSummed;
    }
    for (; size - at >= 64; at += 64) {
        std::uint64_t hits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * k));
            hits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
                    << (16 * k);
        }
        const auto inBlock = static_cast<std::size_t>(__builtin_popcountll(hits));
        if (seen + inBlock >= n) {
            for (std::size_t skip = n - seen - 1; skip != 0; --skip) {
                hits &= hits - 1;
            }
            counted = at;
            found = seen;
            return at + static_cast<std::size_t>(__builtin_ctzll(hits)) + 1;
        }
        seen += inBlock;
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == c && ++seen == n) {
            counted = at;
            found = seen - 1;
            return at + 1;
        }
    }
    counted = at;
    found = seen;
    return 0;
}

// One turn of the loop that reads the input into the batch being filled.
// With `keepUp` the whole records read so far go first through `handOver`
// (and with `writesHere` the output is flushed), since the read may wait.
// Then one read of what the batch has room for, at least a block, added to
// `consumed`. Returns the bytes read: 0 at the end of the input, or once
// the pipeline is stopped.
template <class HandOver>
std::size_t ReadIntoBatch(Pipeline& pipeline, platform::File& input, RecordWriter* keepUp, bool writesHere,
                          Buffer& carry, std::uint64_t& consumed, HandOver handOver) {
    if (keepUp != nullptr) {
        handOver();
        if (writesHere) {
            keepUp->Flush();
        }
    }
    if (pipeline.Stopped()) {
        return 0;
    }
    Batch& filling = pipeline.Current();
    const std::size_t room = std::max(InputBuffer::kBlock, Pipeline::kBatchBytes - std::min(
                                                                Pipeline::kBatchBytes, filling.bytes.Size()));
    // With the room that the threads' copies in whole pieces read past the end.
    filling.bytes.ReserveMore(room + kSlack);
    std::size_t n = 0;
    try {
        n = input.Read(filling.bytes.End(), room);
    } catch (...) {
        // The whole records read so far are done; a record cut short by the failure is not.
        handOver();
        pipeline.Current().bytes.Wipe();
        carry.Wipe();
        throw;
    }
    if (n == 0) {
        return 0;
    }
    filling.bytes.Grow(n);
    consumed += n;
    return n;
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

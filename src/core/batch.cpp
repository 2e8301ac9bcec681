// The batch calls of <zorvane/core.h>: many texts in one call. Short texts
// are enciphered together: the blocks of many of them make one run of
// blocks, which takes the wide bitsliced passes that one short text never
// reaches (Des/blocks.hpp, ChoosePath).
//
// Encryption copies the short texts, each zero-padded to whole blocks, into a
// bounded buffer of the call's, and enciphers each full buffer straight to
// hex into `out`: the texts' results lie one after another there, as their
// padded blocks lie in the buffer. Decryption needs no buffer of its own:
// the whole blocks of a group of texts are decoded into `out`, deciphered in
// place, and each text's plain bytes are then moved down over the trailing
// zeros of the one before. Texts of whole blocks lie one after another in the
// hex as their blocks do in `out`, so a run of them is decoded in one call.
#include <zorvane/core.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Des/blocks.hpp"
#include "Des/text.hpp"
#include "core/cipher.hpp"
#include "core/args.hpp"
#include "common/hex.hpp"
#include "common/wipe.hpp"
#include "md5/lanes.hpp"
#include "md5/scalar.hpp"

namespace zorvane::core {
namespace {

using common::Status;

// Plain bytes gathered for one run of blocks: 4096 blocks, several of the
// widest passes, and little enough to stay in the second-level cache with
// the hex it becomes.
constexpr std::size_t kGroupBytes = 32 * 1024;
// A text this long or longer already fills the widest pass: it is
// enciphered where it lies, without a copy.
constexpr std::size_t kOwnRun = 4096;

// The texts of a batch, as the header defines them.
class Texts {
public:
    Texts(const void* texts, const std::size_t* offsets, std::size_t count) noexcept
        : texts_(static_cast<const char*>(texts)), offsets_(offsets), count_(count) {}

    // Rule 1: the offsets exist (count + 1 of them) and never decrease, and
    // the texts exist unless all are empty.
    bool Valid() const noexcept {
        if (offsets_ == nullptr || count_ == SIZE_MAX) {
            return false;
        }
        for (std::size_t i = 0; i < count_; ++i) {
            if (offsets_[i + 1] < offsets_[i]) return false;
        }
        return texts_ != nullptr || Span() == 0;
    }
    std::size_t Span() const noexcept { return offsets_[count_] - offsets_[0]; }
    // The inputs, for the overlap rule.
    Range Bytes() const noexcept { return {Span() == 0 ? nullptr : texts_ + offsets_[0], Span()}; }
    Range Offsets() const noexcept { return {offsets_, ArrayBytes<std::size_t>(count_ + 1)}; }

    std::size_t Size(std::size_t i) const noexcept { return offsets_[i + 1] - offsets_[i]; }
    const char* Text(std::size_t i) const noexcept { return Size(i) == 0 ? nullptr : texts_ + offsets_[i]; }
    // The pointer that the offsets count from: null only when every text is
    // empty.
    const char* Base() const noexcept { return texts_; }
    const std::size_t* OffsetList() const noexcept { return offsets_; }

private:
    const char* texts_;
    const std::size_t* offsets_;
    std::size_t count_;
};

// The rules of a cipher batch call before its work, in the header's order;
// `need` is the sum of the size function over the texts. `sizeOf(size,
// result)` is false when a result's size cannot be represented.
template <class SizeOf>
Status CheckCipherBatch(const zorvane_cipher* cipher, const Texts& texts, std::size_t count, const void* out,
                        std::size_t out_capacity, const std::size_t* out_offsets, const zorvane_status* statuses,
                        SizeOf&& sizeOf, std::size_t& need) noexcept {
    need = 0;
    if (cipher == nullptr || !texts.Valid() || out_offsets == nullptr || !Valid(statuses, count) ||
        !Valid(out, out_capacity)) {
        return Status::InvalidArgument;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 0;
        if (!sizeOf(texts.Size(i), size) || size > SIZE_MAX - need) {
            return Status::OutOfMemory;
        }
        need += size;
    }
    if (out_capacity < need) {
        return Status::BufferTooSmall;
    }
    const Range outputs[] = {{out, need},
                             {out_offsets, ArrayBytes<std::size_t>(count + 1)},
                             {statuses, ArrayBytes<zorvane_status>(count)}};
    if (AnyOverlap(outputs, {texts.Bytes(), texts.Offsets(), Range{cipher, sizeof *cipher}})) {
        return Status::InvalidArgument;
    }
    return Status::Ok;
}

// The short texts of an encryption batch, gathered zero-padded for one run.
class Gathered {
public:
    // Room for at most `bytes` (a multiple of 8); none when memory runs out,
    // and then every text takes its own run.
    explicit Gathered(std::size_t bytes) noexcept
        : bytes_(bytes == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(bytes))),
          room_(bytes_ == nullptr ? 0 : bytes) {}
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;
    ~Gathered() {
        common::SecureWipe(bytes_, used_);  // plain text
        std::free(bytes_);
    }

    // Whether a text of `padded` bytes can be gathered at all.
    bool Takes(std::size_t padded) const noexcept { return padded < kOwnRun && padded <= room_; }
    bool Fits(std::size_t padded) const noexcept { return size_ + padded <= room_; }
    bool Empty() const noexcept { return size_ == 0; }

    // Adds a text whose hex goes at `at` in `out` (right after the last one's).
    void Add(const char* text, std::size_t size, std::size_t padded, std::size_t at) noexcept {
        if (size_ == 0) {
            at_ = at;
        }
        std::memcpy(bytes_ + size_, text, size);
        std::memset(bytes_ + size_ + size, 0, padded - size);
        size_ += padded;
        used_ = size_ > used_ ? size_ : used_;
    }

    void Flush(const Des::table_des::Schedule& schedule, char* out) noexcept {
        if (size_ > 0) {
            Des::blocks::EncryptToHex(schedule, bytes_, size_, out + at_);
            size_ = 0;
        }
    }

private:
    std::uint8_t* bytes_;
    std::size_t room_;
    std::size_t size_ = 0;  // bytes gathered
    std::size_t used_ = 0;  // the most ever gathered: what the end wipes
    std::size_t at_ = 0;    // where their hex goes
};

std::size_t Padded(std::size_t size) noexcept { return (size + 7) / 8 * 8; }

void EncryptMany(const Des::table_des::Schedule& schedule, const Texts& texts, std::size_t count, char* out,
                 std::size_t* out_offsets, zorvane_status* statuses) noexcept {
    // The buffer only as large as the short texts need.
    std::size_t gatherable = 0;
    for (std::size_t i = 0; i < count && gatherable < kGroupBytes; ++i) {
        const std::size_t padded = Padded(texts.Size(i));
        gatherable += padded < kOwnRun ? padded : 0;
    }
    Gathered gathered(gatherable < kGroupBytes ? gatherable : kGroupBytes);
    std::size_t at = 0;
    out_offsets[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = texts.Size(i);
        const char* text = texts.Text(i);
        if (size > 0 && text[size - 1] == '\0') {
            statuses[i] = ZORVANE_LAST_CHAR_NULL;  // an empty result: the others stay one after another
            out_offsets[i + 1] = at;
            continue;
        }
        statuses[i] = ZORVANE_OK;
        const std::size_t padded = Padded(size);
        if (size == 0) {
            // nothing to encipher
        } else if (gathered.Takes(padded)) {
            if (!gathered.Fits(padded)) {
                gathered.Flush(schedule, out);
            }
            gathered.Add(text, size, padded, at);
        } else {
            gathered.Flush(schedule, out);
            Des::blocks::EncryptToHex(schedule, reinterpret_cast<const std::uint8_t*>(text), size, out + at);
        }
        at += 2 * padded;
        out_offsets[i + 1] = at;
    }
    gathered.Flush(schedule, out);
}

// The one place where a result's plain bytes are addressed by the lengths
// of the results before it: public by the format (they are the offsets the
// call returns), but computed from plain bytes, so the constant-time check
// names these two routines. Moves the `n` bytes at `from` (a multiple of 8)
// down to `out + to` (out + to <= from), from the first: each piece is read
// before anything after it is written.
[[gnu::noinline]] void MoveResult(std::uint8_t* out, std::size_t to, const std::uint8_t* from,
                                  std::size_t n) noexcept {
    std::uint8_t* into = out + to;
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + k), v);
    }
#endif
    for (; k < n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + k, sizeof word);
        std::memcpy(into + k, &word, sizeof word);
    }
}
// Wipes what lies in `out` from `to` up to `end`, the bytes after the results.
[[gnu::noinline]] void WipeAfterResults(std::uint8_t* out, std::size_t to, std::size_t end) noexcept {
    common::SecureWipe(out + to, end - to);
}

// The texts [first, end) of a decryption batch, whose whole blocks lie
// decoded from `blocks`, which is at or after `out + to`: deciphered in
// place, then each text's blocks moved to where its result begins (the next
// result overwrites its zero bytes at the end). Returns where the next
// result begins. The caller wipes the stack below it.
std::size_t DecryptGroup(const Des::table_des::Schedule& schedule, const Texts& texts, std::size_t first,
                         std::size_t end, std::uint8_t* blocks, std::size_t bytes, std::uint8_t* out,
                         std::size_t to, std::size_t* out_offsets, const zorvane_status* statuses) noexcept {
    if (bytes > 0) {
        Des::blocks::Decrypt(schedule, blocks, blocks, bytes / 8);
    }
    std::size_t from = 0;
    for (std::size_t i = first; i < end; ++i) {
        if (statuses[i] == ZORVANE_OK) {
            const std::size_t whole = Des::text::DecryptedBound(texts.Size(i));
            const std::size_t kept = Des::text::EndOfRun(blocks + from, whole);
            MoveResult(out, to, blocks + from, whole);
            from += whole;
            to += kept;
        }
        out_offsets[i + 1] = to;
    }
    return to;
}

// Decodes the whole blocks of the texts [first, end) into `out`, one after
// another, and sets their statuses; returns the bytes written. Every pair is
// checked, those of a partial last block too. Texts of whole blocks only lie
// one after another in the hex as their blocks do in `out`: a run of them is
// decoded in one call, and only when that fails one text at a time, to find
// which.
std::size_t DecodeTexts(const Texts& texts, std::size_t first, std::size_t end, std::uint8_t* out,
                        zorvane_status* statuses) noexcept {
    std::size_t bytes = 0;
    for (std::size_t i = first; i < end;) {
        std::size_t runEnd = i, runHex = 0;
        while (runEnd < end && texts.Size(runEnd) % 16 == 0) {
            runHex += texts.Size(runEnd++);
        }
        // (runHex > 0: the texts exist, and the run begins at its first's offset)
        if (runHex > 0 && common::hex::Decode(texts.Base() + texts.OffsetList()[i], runHex / 2, out + bytes)) {
            for (; i < runEnd; ++i) statuses[i] = ZORVANE_OK;
            bytes += runHex / 2;
            continue;
        }
        const std::size_t last = runEnd > i ? runEnd : i + 1;  // a run, or one text with a partial block
        const std::size_t written = bytes + runHex / 2;
        for (; i < last; ++i) {
            const std::size_t size = texts.Size(i);
            const std::size_t whole = Des::text::DecryptedBound(size);
            if (size >= 2 && !common::hex::DecodeLeading(texts.Text(i), size / 2, whole, out + bytes)) {
                common::SecureWipe(out + bytes, whole);
                statuses[i] = ZORVANE_NOT_HEX;
            } else {
                statuses[i] = ZORVANE_OK;
                bytes += whole;
            }
        }
        if (written > bytes) {
            common::SecureWipe(out + bytes, written - bytes);  // what the failed run call left
        }
    }
    return bytes;
}

void DecryptMany(const Des::table_des::Schedule& schedule, const Texts& texts, std::size_t count, std::uint8_t* out,
                 std::size_t* out_offsets, zorvane_status* statuses) noexcept {
    out_offsets[0] = 0;
    // A group's blocks are decoded where its texts' whole blocks would lie
    // with nothing dropped: a public place, at or after the results so far.
    std::size_t to = 0, bound = 0;
    for (std::size_t first = 0; first < count;) {
        // A group: texts until their whole blocks reach kGroupBytes.
        std::size_t end = first, bytes = 0;
        while (end < count && bytes < kGroupBytes) {
            bytes += Des::text::DecryptedBound(texts.Size(end++));
        }
        const std::size_t decoded = DecodeTexts(texts, first, end, out + bound, statuses);
        to = DecryptGroup(schedule, texts, first, end, out + bound, decoded, out, to, out_offsets, statuses);
        bound += decoded;
        first = end;
    }
    WipeAfterResults(out, to, bound);
    common::WipeStackBelow<Des::text::kEndFrame>();
}

// The digests of a batch, one after another. One text at a time through the
// one-pass digest; the one place a digest of several texts at once would go.
// Side by side in vector lanes (md5/lanes), where there are texts to read.
void Md5Many(const Texts& texts, std::size_t count, char* out) noexcept {
    if (texts.Base() != nullptr) {
        md5::lanes::DigestHexMany(reinterpret_cast<const std::uint8_t*>(texts.Base()), texts.OffsetList(), count, out);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        md5::scalar::DigestHex(core::Bytes(texts.Text(i), texts.Size(i)), out + ZORVANE_MD5_HEX_SIZE * i);
    }
}

}  // namespace
}  // namespace zorvane::core

using namespace zorvane;

extern "C" {

ZORVANE_API zorvane_status zorvane_cipher_encrypt_hex_many(const zorvane_cipher* cipher, const void* texts,
                                                           const size_t* offsets, size_t count, char* out,
                                                           size_t out_capacity, size_t* out_offsets,
                                                           zorvane_status* statuses) {
    const core::Texts batch(texts, offsets, count);
    std::size_t need = 0;
    const auto hex = [](std::size_t size, std::size_t& digits) {
        digits = Des::text::EncryptedSize(size);
        return digits != 0 || size == 0;
    };
    const common::Status status =
        core::CheckCipherBatch(cipher, batch, count, out, out_capacity, out_offsets, statuses, hex, need);
    if (status == common::Status::Ok) {
        core::EncryptMany(cipher->schedule, batch, count, out, out_offsets, statuses);
    }
    return core::Report(status);
}

ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex_many(const zorvane_cipher* cipher, const char* hexes,
                                                           const size_t* offsets, size_t count, void* out,
                                                           size_t out_capacity, size_t* out_offsets,
                                                           zorvane_status* statuses) {
    const core::Texts batch(hexes, offsets, count);
    std::size_t need = 0;
    // A sum of bounds is at most half the hex: always representable.
    const auto bound = [](std::size_t size, std::size_t& bytes) {
        bytes = Des::text::DecryptedBound(size);
        return true;
    };
    const common::Status status =
        core::CheckCipherBatch(cipher, batch, count, out, out_capacity, out_offsets, statuses, bound, need);
    if (status == common::Status::Ok) {
        core::DecryptMany(cipher->schedule, batch, count, static_cast<std::uint8_t*>(out), out_offsets, statuses);
    }
    return core::Report(status);
}

ZORVANE_API zorvane_status zorvane_md5_hex_many(const void* texts, const size_t* offsets, size_t count, char* out,
                                                size_t out_capacity) {
    const core::Texts batch(texts, offsets, count);
    if (!batch.Valid() || !core::Valid(out, out_capacity)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (count > SIZE_MAX / ZORVANE_MD5_HEX_SIZE) {
        return ZORVANE_OUT_OF_MEMORY;
    }
    const std::size_t need = ZORVANE_MD5_HEX_SIZE * count;
    if (out_capacity < need) {
        return ZORVANE_BUFFER_TOO_SMALL;
    }
    if (core::AnyOverlap({core::Range{out, need}}, {batch.Bytes(), batch.Offsets()})) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    core::Md5Many(batch, count, out);
    return ZORVANE_OK;
}

}  // extern "C"

// The stream calls of <zorvane/core.h>: one long text in chunks of any size.
// What an update gives out is a function of the sizes given in alone: the
// state keeps a partial block (and encryption the last block too, so that
// the final call can still refuse a last zero byte), never a number of bytes
// that depends on their values.
#include <zorvane/core.h>

#include <cstdint>
#include <cstring>

#include "Des/blocks.hpp"
#include "Des/text.hpp"
#include "core/cipher.hpp"
#include "core/args.hpp"
#include "common/hex.hpp"
#include "common/wipe.hpp"

namespace zorvane::core {
namespace {

using common::Status;

bool Ready(const zorvane_encrypt_stream* state) noexcept {
    return state != nullptr && state->ready == kReady && state->cipher != nullptr && state->held <= 8;
}
bool Ready(const zorvane_decrypt_stream* state) noexcept {
    return state != nullptr && state->ready == kReady && state->cipher != nullptr && state->held < 16;
}

// Blocks that an encryption update of `size` bytes gives out: all that the
// held bytes and the chunk complete but the last one, which is kept back
// (a text's last 1 to 8 bytes are always held). Written without h + size,
// which could wrap.
std::size_t EncryptBlocks(std::size_t held, std::size_t size) noexcept {
    const std::size_t rest = held + size % 8;  // at most 15
    if (rest == 0) {
        return size / 8 == 0 ? 0 : size / 8 - 1;
    }
    return size / 8 + (rest - 1) / 8;
}

// Blocks that a decryption update of `size` digits completes.
std::size_t DecryptBlocks(std::size_t held, std::size_t size) noexcept { return size / 16 + (held + size % 16) / 16; }

// Ends a stream on a failure: the state is wiped (it may hold plain bytes).
template <class State>
zorvane_status End(State* state, Status status) noexcept {
    common::SecureWipeObject(*state);
    return Report(status);
}

// The zero bytes at the end of what was given out, after `size` more bytes
// (whole blocks): the run grows by all of them when they are all zero, and
// else starts again after their last non-zero byte, with no branch on a byte.
unsigned long long TrailingZeros(unsigned long long run, const std::uint8_t* plain, std::size_t size) noexcept {
    const std::size_t end = Des::text::EndWithoutZeros(plain, size);
    return (size - end) + (run & ~Des::text::NonZero(end));
}

}  // namespace
}  // namespace zorvane::core

using namespace zorvane;
using zorvane::common::Status;

extern "C" {

ZORVANE_API zorvane_status zorvane_encrypt_stream_init(zorvane_encrypt_stream* state, const zorvane_cipher* cipher) {
    if (state == nullptr || cipher == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    std::memset(state, 0, sizeof *state);
    state->cipher = cipher;
    state->ready = core::kReady;
    return ZORVANE_OK;
}

ZORVANE_API size_t zorvane_encrypt_stream_update_size(const zorvane_encrypt_stream* state, size_t chunk_size) {
    if (!core::Ready(state)) {
        return 0;
    }
    const std::size_t blocks = core::EncryptBlocks(state->held, chunk_size);
    return blocks > SIZE_MAX / 16 ? 0 : 16 * blocks;
}

ZORVANE_API size_t zorvane_encrypt_stream_final_size(const zorvane_encrypt_stream* state) {
    return core::Ready(state) && state->held > 0 ? 16 : 0;
}

ZORVANE_API zorvane_status zorvane_encrypt_stream_update(zorvane_encrypt_stream* state, const void* chunk,
                                                         size_t chunk_size, char* out, size_t out_capacity,
                                                         size_t* out_size) {
    core::SetSize(out_size, 0);
    if (!core::Ready(state)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (!core::Valid(chunk, chunk_size) || !core::Valid(out, out_capacity)) {
        return core::End(state, Status::InvalidArgument);
    }
    std::size_t blocks = core::EncryptBlocks(state->held, chunk_size);
    if (blocks > SIZE_MAX / 16) {
        return core::End(state, Status::OutOfMemory);
    }
    const std::size_t need = 16 * blocks;
    if (out_capacity < need) {
        return core::End(state, Status::BufferTooSmall);
    }
    const zorvane_cipher* cipher = state->cipher;
    if (core::AnyOverlap({core::Range{out, need}, core::Range{state, sizeof *state}},
                         {core::Range{chunk, chunk_size}, core::Range{cipher, sizeof *cipher}})) {
        return core::End(state, Status::InvalidArgument);
    }
    const auto* p = static_cast<const std::uint8_t*>(chunk);
    std::size_t rest = chunk_size;
    if (blocks > 0) {
        if (state->held > 0) {  // the held bytes and the chunk's first make a block
            const std::size_t take = 8 - state->held;
            std::memcpy(state->pending + state->held, p, take);
            Des::blocks::EncryptToHex(cipher->schedule, state->pending, 8, out);
            out += 16;
            p += take;
            rest -= take;
            --blocks;
            state->held = 0;
        }
        if (blocks > 0) {
            Des::blocks::EncryptToHex(cipher->schedule, p, 8 * blocks, out);
            p += 8 * blocks;
            rest -= 8 * blocks;
        }
        common::SecureWipeObject(state->pending);
    }
    if (rest > 0) {
        std::memcpy(state->pending + state->held, p, rest);
        state->held += static_cast<unsigned int>(rest);
    }
    core::SetSize(out_size, need);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_encrypt_stream_final(zorvane_encrypt_stream* state, char* out,
                                                        size_t out_capacity, size_t* out_size) {
    core::SetSize(out_size, 0);
    if (!core::Ready(state)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (!core::Valid(out, out_capacity)) {
        return core::End(state, Status::InvalidArgument);
    }
    const std::size_t need = state->held > 0 ? 16 : 0;
    if (out_capacity < need) {
        return core::End(state, Status::BufferTooSmall);
    }
    const zorvane_cipher* cipher = state->cipher;
    if (core::AnyOverlap({core::Range{out, need}}, {core::Range{state, sizeof *state}, core::Range{cipher, sizeof *cipher}})) {
        return core::End(state, Status::InvalidArgument);
    }
    if (state->held > 0 && state->pending[state->held - 1] == 0) {
        return core::End(state, Status::LastCharNull);
    }
    if (state->held > 0) {  // zero-padded to a whole block
        Des::blocks::EncryptToHex(cipher->schedule, state->pending, state->held, out);
    }
    common::SecureWipeObject(*state);
    core::SetSize(out_size, need);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_decrypt_stream_init(zorvane_decrypt_stream* state, const zorvane_cipher* cipher) {
    if (state == nullptr || cipher == nullptr) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    std::memset(state, 0, sizeof *state);
    state->cipher = cipher;
    state->ready = core::kReady;
    return ZORVANE_OK;
}

ZORVANE_API size_t zorvane_decrypt_stream_update_size(const zorvane_decrypt_stream* state, size_t chunk_size) {
    return core::Ready(state) ? 8 * core::DecryptBlocks(state->held, chunk_size) : 0;
}

ZORVANE_API zorvane_status zorvane_decrypt_stream_update(zorvane_decrypt_stream* state, const char* chunk,
                                                         size_t chunk_size, void* out, size_t out_capacity,
                                                         size_t* out_size) {
    core::SetSize(out_size, 0);
    if (!core::Ready(state)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (!core::Valid(chunk, chunk_size) || !core::Valid(out, out_capacity)) {
        return core::End(state, Status::InvalidArgument);
    }
    const std::size_t blocks = core::DecryptBlocks(state->held, chunk_size), need = 8 * blocks;
    if (out_capacity < need) {
        return core::End(state, Status::BufferTooSmall);
    }
    const zorvane_cipher* cipher = state->cipher;
    if (core::AnyOverlap({core::Range{out, need}, core::Range{state, sizeof *state}},
                         {core::Range{chunk, chunk_size}, core::Range{cipher, sizeof *cipher}})) {
        return core::End(state, Status::InvalidArgument);
    }
    const std::size_t held = state->held;
    if (blocks == 0) {
        // The digits join the partial block; the pairs they complete are
        // checked now. The block begins at an even position of the text, so
        // its pairs are its own.
        if (chunk_size > 0) {
            std::memcpy(state->pending + held, chunk, chunk_size);
        }
        const std::size_t from = held / 2 * 2, to = (held + chunk_size) / 2 * 2;
        if (!common::hex::AllDigits(state->pending + from, to - from)) {
            return core::End(state, Status::NotHex);
        }
        state->held = static_cast<unsigned int>(held + chunk_size);
        return ZORVANE_OK;
    }
    auto* plain = static_cast<std::uint8_t*>(out);
    const char* p = chunk;
    std::size_t rest = chunk_size, at = 0;
    if (held > 0) {  // the held digits and the chunk's first make a block
        const std::size_t take = 16 - held;
        std::memcpy(state->pending + held, p, take);
        p += take;
        rest -= take;
        at = 8;
    }
    // Every pair is converted before any block is deciphered; those of the
    // new partial block are checked too.
    if ((held > 0 && !common::hex::Decode(state->pending, 8, plain)) ||
        !common::hex::DecodeLeading(p, rest / 2, rest / 16 * 8, plain + at)) {
        common::SecureWipe(plain, need);
        return core::End(state, Status::NotHex);
    }
    Des::blocks::Decrypt(cipher->schedule, plain, plain, blocks);
    state->zeros = core::TrailingZeros(state->zeros, plain, need);
    const std::size_t tail = rest % 16;
    std::memset(state->pending, 0, sizeof state->pending);
    std::memcpy(state->pending, p + rest - tail, tail);
    state->held = static_cast<unsigned int>(tail);
    core::SetSize(out_size, need);
    return ZORVANE_OK;
}

ZORVANE_API zorvane_status zorvane_decrypt_stream_final(zorvane_decrypt_stream* state, void* out,
                                                        size_t out_capacity, size_t* out_size,
                                                        unsigned long long* trailing_zeros) {
    core::SetSize(out_size, 0);
    if (!core::Ready(state)) {
        return ZORVANE_INVALID_ARGUMENT;
    }
    if (trailing_zeros == nullptr || !core::Valid(out, out_capacity)) {
        return core::End(state, Status::InvalidArgument);
    }
    if (core::Overlap(trailing_zeros, sizeof *trailing_zeros, state, sizeof *state)) {
        return core::End(state, Status::InvalidArgument);
    }
    // A partial last block, and an odd last digit, are dropped.
    *trailing_zeros = state->zeros;
    common::SecureWipeObject(*state);
    return ZORVANE_OK;
}

}  // extern "C"

#include "frame/frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include <zorvane/core.h>

namespace zorvane::frame {
namespace {

constexpr char kEmptyResult[1] = {};

#if defined(_WIN32)
// On Windows a C++ exception is a structured exception, which every vectored
// handler of the host sees; the runtime's nothrow operator new is built on the
// throwing one, so the DLL's blocks come from malloc.
void* AllocateBlock(std::size_t n) noexcept { return std::malloc(n); }
void FreeBlock(void* block) noexcept { std::free(block); }
#else
// operator new, so that a program which replaces it sees every block.
void* AllocateBlock(std::size_t n) noexcept { return ::operator new(n, std::nothrow); }
void FreeBlock(void* block) noexcept { ::operator delete(block); }
#endif

// A block that a result of `n` bytes and its zero may reuse: one that holds
// it and, unless it is small, is not much larger, so that a thread's one big
// result is not kept for its later small ones.
constexpr std::size_t kAlwaysKept = 4096;
bool Reusable(std::size_t capacity, std::size_t n) noexcept {
    return n < capacity && (capacity <= kAlwaysKept || capacity / 4 <= n);
}

void WipeAndFree(char* block, std::size_t size) noexcept {
    if (block != nullptr) {
        zorvane_wipe(block, size);
        FreeBlock(block);
    }
}

std::size_t Length(const char* text) noexcept { return text == nullptr ? 0 : std::string_view(text).size(); }

// One core call writing into the slot's block: `capacity` bytes of result at most, as
// the core's size function gives it for the argument.
template <class Call>
zorvane_status WriteResult(ResultSlot& slot, std::size_t capacity, Call&& call) noexcept {
    char* block = nullptr;
    if (capacity != 0 && (block = slot.Reserve(capacity)) == nullptr) {
        return ZORVANE_OUT_OF_MEMORY;
    }
    std::size_t size = 0;
    const zorvane_status status = call(block, capacity, &size);
    if (block != nullptr) {
        slot.Trim(size);
    }
    return status;
}

// Builds the round keys of a key and wipes them, for a call whose result
// needs none, so that the key is read and its rounds built as for any other:
// by enciphering one constant block into the stack (the core allocates
// nothing for that), then wiping what it gave.
void BuildAndWipeRounds(const char* key) noexcept {
    static constexpr char kOneByte[1] = {1};
    char cipher[16];
    std::size_t size = 0;
    zorvane_encrypt_hex(kOneByte, 1, key, ZORVANE_TERMINATED, cipher, sizeof cipher, &size);
    zorvane_wipe(cipher, sizeof cipher);
}

template <class Service>
const char* ServeCall(ResultSlot& slot, zorvane_status& status, const char* first, const char* second,
                Service&& service) noexcept {
    const ResultSlot::HeldBlock previous = slot.Begin(first, second);
    status = service();
    return slot.Finish(status);
}

}  // namespace

ResultSlot::HeldBlock::~HeldBlock() { WipeAndFree(block_, size_); }

void ResultSlot::Release() noexcept {
    WipeAndFree(block_, size_);
    block_ = nullptr;
    capacity_ = size_ = 0;
}

char* ResultSlot::Reserve(std::size_t n) noexcept {
    if (!Reusable(capacity_, n)) {
        Release();
        if (n == SIZE_MAX) {
            return nullptr;
        }
        block_ = static_cast<char*>(AllocateBlock(n + 1));
        if (block_ == nullptr) {
            return nullptr;
        }
        capacity_ = n + 1;
    }
    size_ = n;
    block_[n] = '\0';
    return block_;
}

void ResultSlot::Trim(std::size_t n) noexcept {
    size_ = n;
    block_[n] = '\0';
}

bool ResultSlot::Contains(const char* p) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p), start = reinterpret_cast<std::uintptr_t>(block_);
    return block_ != nullptr && at - start < capacity_;
}

ResultSlot::HeldBlock ResultSlot::Begin(const char* first, const char* second) noexcept {
    if (Contains(first) || Contains(second)) {
        char* const block = block_;
        const std::size_t size = size_;
        block_ = nullptr;
        capacity_ = size_ = 0;
        return HeldBlock(block, size);
    }
    // Bytes past the result are zero already: a block is wiped up to its
    // result's end, and decryption trims only zero bytes.
    zorvane_wipe(block_, size_);
    size_ = 0;
    return HeldBlock();
}

const char* ResultSlot::Finish(zorvane_status status) noexcept {
    if (status != ZORVANE_OK) {
        Release();
        return nullptr;
    }
    return size_ == 0 ? kEmptyResult : block_;
}

const char* Md5Text(ResultSlot& slot, const char* text, zorvane_status& status) noexcept {
    return ServeCall(slot, status, text, nullptr, [&] {
        return WriteResult(slot, ZORVANE_MD5_HEX_SIZE, [&](char* out, std::size_t, std::size_t* size) {
            *size = ZORVANE_MD5_HEX_SIZE;
            return zorvane_md5_hex(text, Length(text), out);
        });
    });
}

// The key is read first, then the text; its round keys are built for every
// call, the empty text's too, for which the core has no cause to build them.
const char* EncryptText(ResultSlot& slot, const char* text, const char* key, zorvane_status& status) noexcept {
    return ServeCall(slot, status, text, key, [&] {
        const std::size_t keySize = Length(key);
        const std::size_t n = Length(text);
        if (n == 0) {
            BuildAndWipeRounds(key);
            return ZORVANE_OK;
        }
        // 0 for a size that cannot be represented, which the core refuses
        return WriteResult(slot, zorvane_encrypted_size(n), [&](char* out, std::size_t capacity, std::size_t* size) {
            return zorvane_encrypt_hex(text, n, key, keySize, out, capacity, size);
        });
    });
}

// The key is passed unmeasured: the core reads it only after every hex pair
// has converted. A text with no whole block gives the core no cause to read
// it at all; its key is read and its round keys built all the same, once its
// pairs have converted, as for any other text.
const char* DecryptText(ResultSlot& slot, const char* hex, const char* key, zorvane_status& status) noexcept {
    return ServeCall(slot, status, hex, key, [&] {
        const std::size_t n = Length(hex);
        const std::size_t bound = zorvane_decrypted_bound(n);
        const zorvane_status decrypted = WriteResult(slot, bound, [&](char* out, std::size_t capacity, std::size_t* size) {
            return zorvane_decrypt_hex(hex, n, key, ZORVANE_TERMINATED, out, capacity, size);
        });
        if (decrypted == ZORVANE_OK && bound == 0) {
            BuildAndWipeRounds(key);
        }
        return decrypted;
    });
}

}  // namespace zorvane::frame

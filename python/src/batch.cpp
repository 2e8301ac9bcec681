// Batch calls: one service over every item of an iterable. With the lock held
// the items are taken into a tuple (so that no other thread can drop one
// meanwhile) and every result object is made, of the size the core's size
// functions give, in the list that is returned. Then the whole computation
// runs without the lock, reading the items in place and writing into their
// result objects. Last, with the lock again, the few results that need it are
// completed: None for the bad items (or the first one raised), and decrypted
// texts cut by more than a cut in place allows.
//
// Beyond the tuple, the list and the results, a batch keeps nothing per item
// (where measured, a fresh page of memory cost more than deciphering a
// hundred short texts) and makes no pass over the items but these three.
//
// Decryption deciphers the short items together, many of them in one block
// call, which takes the paths that work on many blocks at once (several times
// faster than a call per item): their whole blocks are gathered into one
// buffer, deciphered into a plain buffer of one call's size (wiped at the
// end), and each item's bytes copied into its result object. Longer items are
// written straight into their result objects, as the other services' results
// are.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// What the signal checks count for each item beyond its bytes: the cost of a
// call on a short text, in bytes of work.
constexpr std::size_t kItemCost = 64;
// The short items to decrypt, deciphered together: at most this many plain
// bytes of whole blocks each (512 hex digits).
constexpr std::size_t kGatheredItemMax = 256;
// Plain bytes deciphered in one block call: 4096 blocks, kept off the
// large-allocation path with their hex.
constexpr std::size_t kGatheredMax = 32 * 1024;

// The objects of a batch lie all over memory: the one kAhead items on is
// fetched while this one is worked on.
constexpr Py_ssize_t kAhead = 16;
void Prefetch(PyObject* tuple, Py_ssize_t i) noexcept {
    if (i < PyTuple_GET_SIZE(tuple)) {
        const char* object = reinterpret_cast<const char*>(PyTuple_GET_ITEM(tuple, i));
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);  // where a short text's bytes end
    }
}

PyObject* NewNone() {
    Py_INCREF(Py_None);
    return Py_None;
}

bool Missing(PyObject* item) {
    return item == Py_None || (PyFloat_Check(item) && std::isnan(PyFloat_AS_DOUBLE(item)));
}

// A str stored one byte per character (ASCII or Latin-1), which Bytes::Take
// reads in place too.
bool OneByteStr(PyObject* value) {
    if (!PyUnicode_Check(value)) {
        return false;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(value)) {
        return false;
    }
#endif
    return PyUnicode_KIND(value) == PyUnicode_1BYTE_KIND;
}

std::size_t WholeBlocks(std::size_t hexSize) noexcept { return hexSize / 16 * 16; }

// The size of deciphered whole blocks without the zero bytes at their end,
// looked at a word at a time.
std::size_t Trimmed(const char* plain, std::size_t size) noexcept {
    for (; size >= 8; size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, plain + size - 8, 8);
        if (word != 0) {
            const int zeros =
                std::endian::native == std::endian::little ? std::countl_zero(word) : std::countr_zero(word);
            return size - static_cast<std::size_t>(zeros / 8);
        }
    }
    while (size > 0 && plain[size - 1] == '\0') --size;
    return size;
}

// Copies whole blocks (a multiple of 8 bytes) a word at a time: short copies
// of a size the compiler does not know cost more through memcpy.
void CopyBlocks(char* to, const char* from, std::size_t size) noexcept {
    for (std::size_t at = 0; at < size; at += 8) {
        std::memcpy(to + at, from + at, 8);
    }
}

// Plain bytes that are wiped when they go.
class Plain {
public:
    explicit Plain(std::size_t size) : size_(size), bytes_(size > 0 ? new char[size] : nullptr) {}
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    ~Plain() { zorvane_wipe(bytes_.get(), size_); }
    char* Get() const noexcept { return bytes_.get(); }
    std::size_t Size() const noexcept { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

class Batch {
public:
    Batch(Service service, const char* name, const Key& key, OnError onError) noexcept
        : service_(service), name_(name), key_(key), onError_(onError) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        if (list_ != nullptr) {  // not handed out: the plain texts written are wiped first
            for (Py_ssize_t i = 0; service_ == Service::Decrypt && i < static_cast<Py_ssize_t>(reached_); ++i) {
                PyObject* result = PyList_GET_ITEM(list_, i);
                if (result != nullptr && result != Py_None) {
                    zorvane_wipe(PyBytes_AS_STRING(result), static_cast<std::size_t>(PyBytes_GET_SIZE(result)));
                }
            }
            Py_DECREF(list_);
        }
        Py_XDECREF(tuple_);
    }

    // The items and their result objects (None for a missing item); false
    // with an exception set.
    bool Take(PyObject* iterable) {
        tuple_ = PySequence_Tuple(iterable);
        if (tuple_ == nullptr) {
            return false;
        }
        const Py_ssize_t n = PyTuple_GET_SIZE(tuple_);
        list_ = PyList_New(n);
        if (list_ == nullptr) {
            return false;
        }
        const bool decrypt = service_ == Service::Decrypt;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Prefetch(tuple_, i + kAhead);
            PyObject* value = PyTuple_GET_ITEM(tuple_, i);
            std::size_t size = 0;
            // The common cases first, read in place; Item() tells them apart
            // again in the same order.
            if (PyBytes_Check(value)) {
                size = static_cast<std::size_t>(PyBytes_GET_SIZE(value));
            } else if (decrypt && OneByteStr(value)) {
                size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
            } else if (Missing(value)) {
                PyList_SET_ITEM(list_, i, NewNone());
                continue;
            } else {
                auto bytes = std::make_unique<Bytes>();
                if (!bytes->Take(value, name_, decrypt, i)) {
                    return false;
                }
                size = bytes->Size();
                held_.emplace_back(static_cast<std::size_t>(i), std::move(bytes));
            }
            if (decrypt && Gathered(WholeBlocks(size) / 2)) {
                gatheredTotal_ += WholeBlocks(size) / 2;
            }
            std::size_t capacity = 0;
            PyObject* result = NewResult(service_, size, capacity);
            if (result == nullptr) {
                return false;
            }
            PyList_SET_ITEM(list_, i, result);
        }
        return true;
    }

    // Every item, in order, without the lock. False when a signal handler
    // raised (the exception is set).
    bool Compute() {
        if (service_ == Service::Decrypt) {
            const std::size_t capacity = gatheredTotal_ < kGatheredMax ? gatheredTotal_ : kGatheredMax;
            plain_ = std::make_unique<Plain>(capacity);
            hex_.reset(new char[2 * capacity + 1]);
            gathered_.reserve(capacity / 8 + 1);
        }
        Unlocked unlocked;
        const std::size_t n = Size();
        for (std::size_t i = 0; i < n && !Stopped(); ++i) {
            Prefetch(tuple_, static_cast<Py_ssize_t>(i) + kAhead);
            reached_ = i + 1;
            PyObject* result = Result(i);
            if (result == Py_None) {
                continue;
            }
            const Input in = Item(i);
            if (service_ == Service::Decrypt) {
                Decrypt(i, in, result, unlocked);
                continue;
            }
            zorvane_status status = ZORVANE_OK;
            std::size_t written = 0;
            if (!python::Compute(service_, in.data, in.size, key_, ResultData(service_, result),
                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(result)), written, status,
                                 &unlocked)) {
                interrupted_ = true;
            } else if (status != ZORVANE_OK) {
                Fail(i, status);
            } else {
                Count(unlocked, in.size + kItemCost);
            }
        }
        if (!Stopped()) {
            Flush(unlocked);
        }
        return !interrupted_;
    }

    // The list, or the report of the first bad item with OnError::Raise.
    PyObject* Finish() {
        if (bad_ >= 0) {
            const Input in = Item(static_cast<std::size_t>(bad_));
            return RaiseStatus(badStatus_, in.data, in.size, bad_);
        }
        for (const auto& [i, size] : pending_) {
            PyObject* result = Result(i);
            if (size == kFailed) {
                DiscardResult(service_, result);
                result = NewNone();
            } else {
                result = FinishResult(service_, result, size);
            }
            PyList_SET_ITEM(list_, static_cast<Py_ssize_t>(i), result);
            if (result == nullptr) {
                return nullptr;
            }
        }
        PyObject* list = list_;
        list_ = nullptr;
        return list;
    }

private:
    struct Input {
        const char* data = nullptr;
        std::size_t size = 0;
    };
    // The size in pending_ of a bad item, which gets None.
    static constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();

    static bool Gathered(std::size_t plainSize) noexcept { return plainSize <= kGatheredItemMax; }

    std::size_t Size() const noexcept { return static_cast<std::size_t>(PyTuple_GET_SIZE(tuple_)); }
    PyObject* Result(std::size_t i) const noexcept { return PyList_GET_ITEM(list_, static_cast<Py_ssize_t>(i)); }
    bool Stopped() const noexcept { return interrupted_ || bad_ >= 0; }

    // The bytes of item i (not a missing one), read without the lock: bytes
    // and str objects do not change, nor does what kind of object they are,
    // and the tuple holds them.
    Input Item(std::size_t i) const noexcept {
        PyObject* value = PyTuple_GET_ITEM(tuple_, static_cast<Py_ssize_t>(i));
        if (PyBytes_Check(value)) {
            return {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
        }
        if (service_ == Service::Decrypt && OneByteStr(value)) {
            return {static_cast<const char*>(PyUnicode_DATA(value)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
        }
        std::size_t low = 0, high = held_.size();  // held_ is in the order of the items
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (held_[middle].first <= i ? low : high) = middle;
        }
        return {held_[low].second->Data(), held_[low].second->Size()};
    }

    // Marks item i bad: with OnError::Raise the work stops there.
    void Fail(std::size_t i, zorvane_status status) {
        if (onError_ == OnError::Raise) {
            bad_ = static_cast<Py_ssize_t>(i);
            badStatus_ = status;
            return;
        }
        pending_.emplace_back(i, kFailed);
    }

    void Count(Unlocked& unlocked, std::size_t work) noexcept {
        if (!unlocked.Done(work)) {
            interrupted_ = true;
        }
    }

    // A decrypted text of `size` bytes in its result object: cut in place, or
    // left to Finish, which needs the lock to make a new object.
    void Settle(std::size_t i, PyObject* result, std::size_t size) {
        const auto capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(result));
        if (size == capacity) {
            return;
        }
        if (FitsInPlace(capacity, size)) {
            CutInPlace(result, size);
            return;
        }
        pending_.emplace_back(i, size);
    }

    void Decrypt(std::size_t i, const Input& in, PyObject* result, Unlocked& unlocked) {
        const std::size_t body = WholeBlocks(in.size);
        // The digits after the whole blocks: only their pairs are checked.
        std::size_t written = 0;
        char nothing[1];
        const zorvane_status rest =
            in.size - body < 2 ? ZORVANE_OK
                               : zorvane_cipher_decrypt_hex(key_.cipher, in.data + body, in.size - body, nothing, 0,
                                                            &written);
        if (rest != ZORVANE_OK) {
            // What was gathered before it goes first: it may hold a bad item too.
            if (Flush(unlocked)) {
                Fail(i, rest);
            }
            return;
        }
        if (body == 0) {
            Count(unlocked, kItemCost);  // the empty text, as made
            return;
        }
        if (Gathered(body / 2)) {
            if (gatheredPlain_ + body / 2 > plain_->Size() && !Flush(unlocked)) {
                return;
            }
            CopyBlocks(hex_.get() + 2 * gatheredPlain_, in.data, body);
            __builtin_prefetch(result, 1);  // for its plain text, when the block call is done
            gathered_.push_back(i);
            gatheredPlain_ += body / 2;
            return;
        }
        // A long item on its own, straight into its result object, in order.
        if (!Flush(unlocked)) {
            return;
        }
        zorvane_status status = ZORVANE_OK;
        if (!python::Compute(service_, in.data, in.size, key_, PyBytes_AS_STRING(result),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(result)), written, status, &unlocked)) {
            interrupted_ = true;
        } else if (status != ZORVANE_OK) {
            Fail(i, status);
        } else {
            Settle(i, result, written);
            Count(unlocked, in.size + kItemCost);
        }
    }

    // Deciphers the gathered blocks into the plain buffer and copies each
    // item's text into its result object. A bad pair among them makes each
    // item go on its own, straight into its result object, for its own status
    // (the block call has wiped what it wrote). False when the work stops.
    bool Flush(Unlocked& unlocked) {
        if (gathered_.empty()) {
            return true;
        }
        std::size_t written = 0;
        const char* plain = plain_->Get();
        const zorvane_status status = zorvane_cipher_decrypt_hex_blocks(key_.cipher, hex_.get(), 2 * gatheredPlain_,
                                                                        plain_->Get(), gatheredPlain_, &written);
        for (const std::size_t i : gathered_) {
            PyObject* result = Result(i);
            char* out = PyBytes_AS_STRING(result);
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(result));
            if (status == ZORVANE_OK) {
                CopyBlocks(out, plain, size);
                Settle(i, result, Trimmed(plain, size));
                plain += size;
                continue;
            }
            const Input in = Item(i);
            const zorvane_status own =
                zorvane_cipher_decrypt_hex_blocks(key_.cipher, in.data, 2 * size, out, size, &written);
            if (own == ZORVANE_OK) {
                Settle(i, result, Trimmed(out, size));
                continue;
            }
            Fail(i, own);
            if (Stopped()) {
                break;
            }
        }
        const std::size_t work = 2 * gatheredPlain_ + gathered_.size() * kItemCost;
        gathered_.clear();
        gatheredPlain_ = 0;
        if (!Stopped()) {
            Count(unlocked, work);
        }
        return !Stopped();
    }

    Service service_;
    const char* name_;
    Key key_;
    OnError onError_;
    PyObject* tuple_ = nullptr;
    PyObject* list_ = nullptr;  // the results, until Finish hands them out
    // The items read through a view or a copy, with their index, in order.
    std::vector<std::pair<std::size_t, std::unique_ptr<Bytes>>> held_;
    // The results Finish completes, with the size written (kFailed: None).
    std::vector<std::pair<std::size_t, std::size_t>> pending_;
    std::size_t reached_ = 0;  // items from here on have no result written yet
    bool interrupted_ = false;  // a signal handler raised
    Py_ssize_t bad_ = -1;
    zorvane_status badStatus_ = ZORVANE_OK;
    // Decryption: the plain bytes of every short item, the buffer for a
    // block call's plain bytes and their hex, and the items gathered in it.
    std::size_t gatheredTotal_ = 0;
    std::unique_ptr<Plain> plain_;
    std::unique_ptr<char[]> hex_;
    std::size_t gatheredPlain_ = 0;
    std::vector<std::size_t> gathered_;
};

}  // namespace

PyObject* Many(Service service, PyObject* items, const char* name, const Key& key, OnError onError) noexcept {
    try {
        // The round keys once for the batch.
        zorvane_cipher* own = nullptr;
        Key batchKey = key;
        if (service != Service::Md5 && key.cipher == nullptr) {
            own = zorvane_cipher_new(key.bytes, key.size);
            if (own == nullptr) {
                return RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
            }
            batchKey.cipher = own;
        }
        const std::unique_ptr<zorvane_cipher, void (*)(zorvane_cipher*)> rounds(own, zorvane_cipher_free);
        Batch batch(service, name, batchKey, onError);
        if (!batch.Take(items) || !batch.Compute()) {
            return nullptr;  // a TypeError, or what a signal handler raised (KeyboardInterrupt)
        }
        return batch.Finish();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace zorvane::python

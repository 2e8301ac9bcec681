// Batch calls: one service over every item of an iterable. With the lock held
// the items are taken into a tuple (so that no other thread can drop one
// meanwhile) and the result objects are made, in the list that is returned;
// then the whole computation runs without the lock, reading the items in
// place; then, with the lock again, the list is completed: None for the bad
// items (or the first one raised).
//
// Decryption deciphers the short items together, many of them in one block
// call, which takes the paths that work on many blocks at once (several times
// faster than a call per item): their whole blocks are gathered into one
// buffer and deciphered into one plain buffer for the batch, from which each
// item's bytes object is made at the end, and which is then wiped. Longer
// items are written straight into their result objects, as the other
// services' results are.
#include <algorithm>
#include <cmath>
#include <cstring>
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
// The short items, deciphered together: at most this many hex digits of
// whole blocks (and so at most 256 plain bytes each in the plain buffer).
constexpr std::size_t kGatheredItemMax = 512;
// Hex digits gathered for one block call: 4096 blocks, kept off the
// large-allocation path.
constexpr std::size_t kGatheredMax = 64 * 1024;

// The objects of a batch lie all over memory: the one kAhead items on is
// fetched while this one is worked on.
constexpr Py_ssize_t kAhead = 16;
void Prefetch(PyObject* tuple, Py_ssize_t i, Py_ssize_t n) noexcept {
    if (i < n) {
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

// Plain bytes that are wiped when they go.
class Plain {
public:
    explicit Plain(std::size_t size) : size_(size), bytes_(size > 0 ? new char[size] : nullptr) {}
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    ~Plain() { zorvane_wipe(bytes_.get(), size_); }
    char* Get() const noexcept { return bytes_.get(); }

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
            for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(reached_); ++i) {
                PyObject* result = PyList_GET_ITEM(list_, i);
                if (service_ == Service::Decrypt && result != nullptr && result != Py_None) {
                    zorvane_wipe(PyBytes_AS_STRING(result), static_cast<std::size_t>(PyBytes_GET_SIZE(result)));
                }
            }
            Py_DECREF(list_);
        }
        Py_XDECREF(tuple_);
    }

    // The items, and the result objects of all but the short items to
    // decrypt; false with an exception set.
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
        inputs_.resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Prefetch(tuple_, i + kAhead, n);
            PyObject* value = PyTuple_GET_ITEM(tuple_, i);
            Input& in = inputs_[static_cast<std::size_t>(i)];
            if (PyBytes_Check(value)) {  // the common cases first, read in place
                in = {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
            } else if (service_ == Service::Decrypt && OneByteStr(value)) {
                in = {static_cast<const char*>(PyUnicode_DATA(value)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
            } else if (Missing(value)) {
                PyList_SET_ITEM(list_, i, NewNone());
                continue;
            } else {
                holders_.push_back(std::make_unique<Bytes>());
                if (!holders_.back()->Take(value, name_, service_ == Service::Decrypt, i)) {
                    return false;
                }
                in = {holders_.back()->Data(), holders_.back()->Size()};
            }
            const std::size_t size = in.size;
            if (service_ == Service::Decrypt && WholeBlocks(size) <= kGatheredItemMax) {
                plainSize_ += WholeBlocks(size) / 2;  // its result is made at the end
                continue;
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
            plain_ = std::make_unique<Plain>(plainSize_);
            hex_.reset(new char[std::clamp<std::size_t>(2 * plainSize_, 16, kGatheredMax)]);
            gathered_.reserve(std::clamp<std::size_t>(2 * plainSize_, 16, kGatheredMax) / 16);
            Unlocked unlocked;
            return Decrypt(unlocked);
        }
        Unlocked unlocked;
        for (std::size_t i = 0; i < Size(); ++i) {
            Input in;
            reached_ = i + 1;
            if (!At(i, in)) {
                continue;
            }
            zorvane_status status = ZORVANE_OK;
            std::size_t written = 0;
            PyObject* result = Result(i);
            if (!python::Compute(service_, in.data, in.size, key_, ResultData(service_, result),
                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(result)), written, status,
                                 &unlocked)) {
                return false;
            }
            if (status != ZORVANE_OK && Fail(i, status)) {
                return true;
            }
            if (!unlocked.Done(in.size + kItemCost)) {
                return false;
            }
        }
        return true;
    }

    // The list, or the report of the first bad item with OnError::Raise.
    PyObject* Finish() {
        if (bad_ >= 0) {
            Input in;
            At(static_cast<std::size_t>(bad_), in);
            return RaiseStatus(badStatus_, in.data, in.size, bad_);
        }
        std::sort(failed_.begin(), failed_.end());
        std::size_t nextFailed = 0;
        std::size_t plainAt = 0;
        for (std::size_t i = 0; i < Size(); ++i) {
            PyObject* result = Result(i);
            const bool failed = nextFailed < failed_.size() && failed_[nextFailed] == i;
            nextFailed += failed;
            if (result == Py_None) {
                continue;
            }
            if (result == nullptr) {  // a short item to decrypt: its text is in the plain buffer
                Input in;
                At(i, in);
                const char* plain = plain_->Get() + plainAt;
                std::size_t size = WholeBlocks(in.size) / 2;
                plainAt += size;
                while (size > 0 && plain[size - 1] == '\0') --size;
                result = failed ? NewNone() : PyBytes_FromStringAndSize(size > 0 ? plain : nullptr,
                                                                        static_cast<Py_ssize_t>(size));
            } else if (failed) {
                DiscardResult(service_, result);
                result = NewNone();
            } else if (service_ == Service::Decrypt) {
                result = FinishResult(service_, result, Written(i));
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

    std::size_t Size() const noexcept { return static_cast<std::size_t>(PyTuple_GET_SIZE(tuple_)); }
    PyObject* Result(std::size_t i) const noexcept { return PyList_GET_ITEM(list_, static_cast<Py_ssize_t>(i)); }

    // The bytes of item i, read without the lock: bytes and str objects do
    // not change, and the tuple holds them. False for a missing item. The
    // bytes of the item kAhead on are fetched meanwhile.
    bool At(std::size_t i, Input& in) noexcept {
        if (i + kAhead < inputs_.size()) {
            __builtin_prefetch(inputs_[i + kAhead].data);
        }
        in = inputs_[i];
        return Result(i) != Py_None;
    }

    // Marks item i bad; true when the work stops there (OnError::Raise).
    bool Fail(std::size_t i, zorvane_status status) {
        if (onError_ == OnError::Raise) {
            bad_ = static_cast<Py_ssize_t>(i);
            badStatus_ = status;
            return true;
        }
        failed_.push_back(i);
        return false;
    }

    // The size written into the result object of a long item to decrypt.
    std::size_t Written(std::size_t i) const {
        const auto found = std::lower_bound(written_.begin(), written_.end(), i,
                                            [](const auto& w, std::size_t index) { return w.first < index; });
        return found->second;
    }

    bool Decrypt(Unlocked& unlocked) {
        std::size_t plainAt = 0;
        for (std::size_t i = 0; i < Size(); ++i) {
            Input in;
            reached_ = i + 1;
            if (!At(i, in)) {
                continue;
            }
            const std::size_t body = WholeBlocks(in.size);
            // The digits after the whole blocks: only their pairs are checked.
            std::size_t written = 0;
            char nothing[1];
            const zorvane_status rest =
                in.size - body < 2 ? ZORVANE_OK
                                   : zorvane_cipher_decrypt_hex(key_.cipher, in.data + body, in.size - body, nothing, 0,
                                                                &written);
            const bool shortItem = body <= kGatheredItemMax;
            if (rest != ZORVANE_OK) {
                // What was gathered before it goes first: it may hold a bad
                // item too, and it ends where this item's place begins.
                if (!Flush(unlocked) || bad_ >= 0) {
                    return bad_ >= 0;
                }
                if (shortItem) {
                    plainAt += body / 2;  // every short item has its place, a bad one too
                }
                if (Fail(i, rest)) {
                    return true;
                }
                continue;
            }
            if (shortItem) {
                if (gatheredHex_ + body > kGatheredMax && (!Flush(unlocked) || bad_ >= 0)) {
                    return bad_ >= 0;
                }
                if (gathered_.empty()) {
                    flushAt_ = plainAt;
                }
                std::memcpy(hex_.get() + gatheredHex_, in.data, body);
                gathered_.push_back(i);
                gatheredHex_ += body;
                plainAt += body / 2;
                continue;
            }
            // A long item on its own, straight into its result object, in order.
            if (!Flush(unlocked) || bad_ >= 0) {
                return bad_ >= 0;
            }
            zorvane_status status = ZORVANE_OK;
            PyObject* result = Result(i);
            if (!python::Compute(service_, in.data, in.size, key_, PyBytes_AS_STRING(result),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(result)), written, status, &unlocked)) {
                return false;
            }
            written_.emplace_back(i, written);
            if (status != ZORVANE_OK && Fail(i, status)) {
                return true;
            }
            if (!unlocked.Done(in.size + kItemCost)) {
                return false;
            }
        }
        return Flush(unlocked) || bad_ >= 0;
    }

    // Deciphers the gathered blocks into the plain buffer. A bad pair among
    // them makes each item go on its own, for its own status (the block call
    // has wiped what it wrote). False only when a signal handler raised; with
    // OnError::Raise a bad item sets bad_.
    bool Flush(Unlocked& unlocked) {
        if (gathered_.empty()) {
            return true;
        }
        std::size_t written = 0;
        char* plain = plain_->Get() + flushAt_;
        const zorvane_status status =
            zorvane_cipher_decrypt_hex_blocks(key_.cipher, hex_.get(), gatheredHex_, plain, gatheredHex_ / 2, &written);
        if (status != ZORVANE_OK) {
            for (std::size_t i : gathered_) {
                Input in;
                At(i, in);
                const std::size_t body = WholeBlocks(in.size);
                const zorvane_status own =
                    zorvane_cipher_decrypt_hex_blocks(key_.cipher, in.data, body, plain, body / 2, &written);
                plain += body / 2;
                if (own != ZORVANE_OK && Fail(i, own)) {
                    break;
                }
            }
        }
        const std::size_t work = gatheredHex_ + gathered_.size() * kItemCost;
        gathered_.clear();
        gatheredHex_ = 0;
        return bad_ >= 0 || unlocked.Done(work);
    }

    Service service_;
    const char* name_;
    Key key_;
    OnError onError_;
    PyObject* tuple_ = nullptr;
    PyObject* list_ = nullptr;  // the results, until Finish hands them out
    std::vector<Input> inputs_;  // every item's bytes (nothing for a missing one)
    std::vector<std::unique_ptr<Bytes>> holders_;  // the items read through a view or a copy
    std::vector<std::size_t> failed_;
    std::size_t reached_ = 0;  // items from here on have no result written yet
    // Decryption: the plain buffer of the short items, in their order; the
    // hex of those gathered for the next block call; the sizes written into
    // the long items' results.
    std::size_t plainSize_ = 0;
    std::unique_ptr<Plain> plain_;
    std::unique_ptr<char[]> hex_;
    std::size_t gatheredHex_ = 0;
    std::size_t flushAt_ = 0;
    std::vector<std::size_t> gathered_;
    std::vector<std::pair<std::size_t, std::size_t>> written_;
    Py_ssize_t bad_ = -1;
    zorvane_status badStatus_ = ZORVANE_OK;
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

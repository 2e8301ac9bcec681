// Batch calls with packed=True: every result in one bytearray, joined in item
// order, with the offsets of each and the indexes of the items that give None,
// for a caller that wants no object per item (a NumPy or Arrow column, a file,
// a socket). The interpreter lock is held to take the items and, at the end,
// to make the three objects; everything between runs without it.
//
// Decryption deciphers runs of short items in one block call into the one
// buffer (the paths that work on many blocks at once), then moves each
// item's bytes, less the zero bytes at its end, down to where the last one
// ended; a long item is written there by the core directly.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "frame.hpp"

namespace zorvane::python {
namespace {

PyTypeObject* packedType = nullptr;

PyStructSequence_Field kPackedFields[] = {
    {"data", "the results joined in item order, in one bytearray (hex digits, or the plain bytes)"},
    {"offsets", "array('q') of len(items) + 1 offsets: item i is data[offsets[i]:offsets[i + 1]]"},
    {"missing", "array('q') of the indexes of the items that give None (their slice of data is empty)"},
    {nullptr, nullptr},
};

PyStructSequence_Desc kPackedDesc = {
    "zorvane.Packed",
    "Packed(data, offsets, missing): the results of a batch call with packed=True, with no object per item. "
    "data is one bytearray of every result joined; item i is data[offsets[i]:offsets[i + 1]], or None where "
    "i is in missing. A bytearray can be wiped once its plain texts are used: data[:] = bytes(len(data)).",
    kPackedFields,
    3,
};

constexpr std::size_t kItemCost = 64;          // as in batch.cpp: a short item's cost in bytes of work
constexpr std::size_t kGatheredItemMax = 256;  // plain bytes of the items deciphered together
constexpr std::size_t kGatheredMax = 32 * 1024;

// A str stored one byte per character, read in place as Bytes::Take reads it.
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

std::size_t Trimmed(const char* plain, std::size_t size) noexcept {
    while (size > 0 && plain[size - 1] == '\0') --size;
    return size;
}

// An array('q') of the 64-bit values.
PyObject* NewOffsetArray(const std::vector<std::int64_t>& values) {
    PyObject* module = PyImport_ImportModule("array");
    PyObject* type = module != nullptr ? PyObject_GetAttrString(module, "array") : nullptr;
    Py_XDECREF(module);
    if (type == nullptr) {
        return nullptr;
    }
    PyObject* raw = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                              static_cast<Py_ssize_t>(values.size() * sizeof(std::int64_t)));
    PyObject* array = raw != nullptr ? PyObject_CallFunction(type, "sO", "q", raw) : nullptr;
    Py_XDECREF(raw);
    Py_DECREF(type);
    return array;
}

// Bytes wiped when they go.
class Buffer {
public:
    explicit Buffer(std::size_t size) : size_(size), bytes_(new char[size > 0 ? size : 1]) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { zorvane_wipe(bytes_.get(), size_); }
    char* Get() const noexcept { return bytes_.get(); }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

class PackedBatch {
public:
    PackedBatch(Service service, const char* name, const Key& key, OnError onError) noexcept
        : service_(service), name_(name), key_(key), onError_(onError) {}
    PackedBatch(const PackedBatch&) = delete;
    PackedBatch& operator=(const PackedBatch&) = delete;
    ~PackedBatch() { Py_XDECREF(list_); }

    // The items and the room for their results; false with an exception set.
    bool Take(PyObject* iterable) {
        list_ = PySequence_List(iterable);
        if (list_ == nullptr) {
            return false;
        }
        const auto n = static_cast<std::size_t>(PyList_GET_SIZE(list_));
        const bool decrypt = service_ == Service::Decrypt;
        inputs_.resize(n);
        none_.assign(n, 0);
        offsets_.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* value = PyList_GET_ITEM(list_, static_cast<Py_ssize_t>(i));
            Input& in = inputs_[i];
            if (PyBytes_Check(value)) {
                in = {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
            } else if (decrypt && OneByteStr(value)) {
                in = {static_cast<const char*>(PyUnicode_DATA(value)),
                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
            } else if (const int missing = missing_.Is(value); missing != 0) {
                if (missing < 0) {
                    return false;
                }
                none_[i] = 1;
                continue;
            } else {
                auto bytes = std::make_unique<Bytes>();
                if (!bytes->Take(value, name_, decrypt, static_cast<Py_ssize_t>(i))) {
                    return false;
                }
                in = {bytes->Data(), bytes->Size()};
                held_.push_back(std::move(bytes));
            }
            std::size_t bound = ZORVANE_MD5_HEX_SIZE;
            if (service_ == Service::Encrypt) {
                bound = zorvane_encrypted_size(in.size);
                if (bound == 0 && in.size != 0) {
                    RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
                    return false;
                }
            } else if (decrypt) {
                bound = zorvane_decrypted_bound(in.size);
            }
            if (bound > static_cast<std::size_t>(PY_SSIZE_T_MAX) - capacity_) {
                RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
                return false;
            }
            capacity_ += bound;
        }
        return true;
    }

    // Every item, in order, without the lock; false when a signal handler
    // raised (the exception is set).
    bool Compute() {
        out_ = std::make_unique<Buffer>(capacity_);
        if (service_ == Service::Decrypt) {
            hex_.reset(new char[2 * std::min(capacity_, kGatheredMax) + 1]);
        }
        Unlocked unlocked;
        const std::size_t n = inputs_.size();
        for (std::size_t i = 0; i < n && !Stopped(); ++i) {
            if (service_ == Service::Decrypt) {
                Decrypt(i, unlocked);
                continue;
            }
            if (!none_[i]) {
                Own(i, unlocked);
            }
            offsets_[i + 1] = static_cast<std::int64_t>(end_);
        }
        if (!Stopped()) {
            Flush(unlocked);
        }
        return !interrupted_;
    }

    PyObject* Finish() {
        if (bad_ >= 0) {
            const Input& in = inputs_[static_cast<std::size_t>(bad_)];
            return RaiseStatus(badStatus_, in.data, in.size, bad_);
        }
        std::vector<std::int64_t> missing;
        for (std::size_t i = 0; i < none_.size(); ++i) {
            if (none_[i]) {
                missing.push_back(static_cast<std::int64_t>(i));
            }
        }
        PyObject* data = PyByteArray_FromStringAndSize(out_->Get(), static_cast<Py_ssize_t>(end_));
        PyObject* offsets = data != nullptr ? NewOffsetArray(offsets_) : nullptr;
        PyObject* indexes = offsets != nullptr ? NewOffsetArray(missing) : nullptr;
        PyObject* packed = indexes != nullptr ? PyStructSequence_New(packedType) : nullptr;
        if (packed == nullptr) {
            if (data != nullptr) {
                zorvane_wipe(PyByteArray_AS_STRING(data), end_);
            }
            Py_XDECREF(data);
            Py_XDECREF(offsets);
            Py_XDECREF(indexes);
            return nullptr;
        }
        PyStructSequence_SET_ITEM(packed, 0, data);
        PyStructSequence_SET_ITEM(packed, 1, offsets);
        PyStructSequence_SET_ITEM(packed, 2, indexes);
        return packed;
    }

private:
    struct Input {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    bool Stopped() const noexcept { return interrupted_ || bad_ >= 0; }

    void Fail(std::size_t i, zorvane_status status) {
        if (onError_ == OnError::Raise) {
            bad_ = static_cast<Py_ssize_t>(i);
            badStatus_ = status;
            return;
        }
        none_[i] = 1;
    }

    void Count(Unlocked& unlocked, std::size_t work) noexcept {
        if (!unlocked.Done(work)) {
            interrupted_ = true;
        }
    }

    // One item by the core, straight into the buffer at its end.
    void Own(std::size_t i, Unlocked& unlocked) {
        const Input& in = inputs_[i];
        std::size_t written = 0;
        zorvane_status status = ZORVANE_OK;
        if (!python::Compute(service_, in.data, in.size, key_, out_->Get() + end_, capacity_ - end_, written,
                             status, &unlocked)) {
            interrupted_ = true;
        } else if (status != ZORVANE_OK) {
            Fail(i, status);
        } else {
            end_ += written;
            Count(unlocked, in.size + kItemCost);
        }
    }

    // The digits after the whole blocks, of which only the pairs are checked.
    zorvane_status CheckRest(const Input& in, std::size_t body) const noexcept {
        if (in.size - body < 2) {
            return ZORVANE_OK;
        }
        std::size_t written = 0;
        char nothing[1];
        return zorvane_cipher_decrypt_hex(key_.cipher, in.data + body, in.size - body, nothing, 0, &written);
    }

    void Decrypt(std::size_t i, Unlocked& unlocked) {
        if (none_[i]) {
            group_.push_back(i);  // its offset comes after the items gathered before it
            return;
        }
        const Input& in = inputs_[i];
        const std::size_t body = WholeBlocks(in.size);
        if (const zorvane_status rest = CheckRest(in, body); rest != ZORVANE_OK) {
            if (Flush(unlocked)) {
                Fail(i, rest);
                group_.push_back(i);
            }
            return;
        }
        if (body / 2 > kGatheredItemMax) {
            if (Flush(unlocked)) {
                Own(i, unlocked);
                offsets_[i + 1] = static_cast<std::int64_t>(end_);
            }
            return;
        }
        if (gatheredPlain_ + body / 2 > kGatheredMax && !Flush(unlocked)) {
            return;
        }
        std::memcpy(hex_.get() + 2 * gatheredPlain_, in.data, body);
        gatheredPlain_ += body / 2;
        group_.push_back(i);
    }

    // Deciphers the gathered items into the buffer at its end, then moves
    // each one's plain bytes, trimmed, down to where the one before ended. A
    // bad pair among them makes each go on its own, for its own status (the
    // block call wiped what it wrote). False when the work stops.
    bool Flush(Unlocked& unlocked) {
        if (group_.empty()) {
            return true;
        }
        char* raw = out_->Get() + end_;
        std::size_t written = 0;
        if (gatheredPlain_ > 0 && zorvane_cipher_decrypt_hex_blocks(key_.cipher, hex_.get(), 2 * gatheredPlain_, raw,
                                                                    gatheredPlain_, &written) != ZORVANE_OK) {
            char* at = raw;
            for (const std::size_t i : group_) {
                if (none_[i]) {
                    continue;
                }
                const Input& in = inputs_[i];
                const std::size_t body = WholeBlocks(in.size);
                const zorvane_status own =
                    zorvane_cipher_decrypt_hex_blocks(key_.cipher, in.data, body, at, body / 2, &written);
                at += body / 2;
                if (own != ZORVANE_OK) {
                    Fail(i, own);
                    if (Stopped()) {
                        break;
                    }
                    none_[i] = 2;  // failed after its place was taken: skip its bytes below
                }
            }
        }
        const std::size_t work = 2 * gatheredPlain_ + group_.size() * kItemCost;
        if (!Stopped()) {
            for (const std::size_t i : group_) {
                const std::size_t size = none_[i] == 1 ? 0 : WholeBlocks(inputs_[i].size) / 2;
                const std::size_t kept = none_[i] != 0 ? 0 : Trimmed(raw, size);
                if (none_[i] == 2) {
                    none_[i] = 1;
                }
                std::memmove(out_->Get() + end_, raw, kept);
                raw += size;
                end_ += kept;
                offsets_[i + 1] = static_cast<std::int64_t>(end_);
            }
        }
        group_.clear();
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
    MissingValues missing_;
    PyObject* list_ = nullptr;  // the items, held while the work reads them in place
    std::vector<Input> inputs_;
    std::vector<std::unique_ptr<Bytes>> held_;  // the items read through a buffer view or a copy
    // 1 for an item that gives None; 2 for a gathered one that failed, whose
    // deciphered place is still to be stepped over.
    std::vector<char> none_;
    std::vector<std::int64_t> offsets_;
    std::size_t capacity_ = 0;
    std::unique_ptr<Buffer> out_;
    std::size_t end_ = 0;
    // Decryption: the hex of the items gathered for the next block call,
    // and the items since the last flush, whose offsets it gives.
    std::unique_ptr<char[]> hex_;
    std::size_t gatheredPlain_ = 0;
    std::vector<std::size_t> group_;
    bool interrupted_ = false;
    Py_ssize_t bad_ = -1;
    zorvane_status badStatus_ = ZORVANE_OK;
};

}  // namespace

bool AddPacked(PyObject* module) {
    packedType = PyStructSequence_NewType(&kPackedDesc);
    if (packedType == nullptr) {
        return false;
    }
    Py_INCREF(packedType);  // ours, for the life of the interpreter; the module's is stolen below
    if (PyModule_AddObject(module, "Packed", reinterpret_cast<PyObject*>(packedType)) != 0) {
        Py_DECREF(packedType);
        return false;
    }
    return true;
}

PyObject* ManyPacked(Service service, PyObject* items, const char* name, const Key& key, OnError onError) noexcept {
    try {
        PackedBatch batch(service, name, key, onError);
        if (!batch.Take(items) || !batch.Compute()) {
            return nullptr;
        }
        return batch.Finish();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace zorvane::python

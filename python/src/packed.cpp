// Batch calls with packed=True, and batch calls whose items are a Packed:
// every result written into one buffer, joined in item order, with the size
// of each. With packed=True they give a Packed: a bytearray of the results,
// their offsets and the indexes of the items that give None, for a caller
// that wants no object per item (a NumPy or Arrow column, a file, a socket).
// For items that are a Packed without packed=True, the list is made from the
// buffer at the end.
//
// The interpreter lock is held to take the items and, at the end, to make
// the objects. An item of bytes or a one-byte str is read in place, held by
// a reference of the batch; a short buffer's bytes are copied while it is
// taken (its export is let go), a long one's export is held. The items of a
// Packed are read in place, with no object per item at all, and its offsets
// without the lock.
//
// Decryption deciphers runs of short items in one block call (the paths that
// work on many blocks at once) and moves each item's bytes, less the zero
// bytes at its end, to where the one before ended; a long item is written
// there by the core directly.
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

// Copies a deciphered text from the gathered plain bytes to the end of the
// results in steps of kStep bytes: the few bytes past its end that come
// along are written over by the next one (or lie past the results). Both
// buffers have kStep bytes of room at their end for this.
constexpr std::size_t kStep = 32;
void Join(char* to, const char* from, std::size_t size) noexcept {
    for (std::size_t at = 0; at < size; at += kStep) {
        std::memcpy(to + at, from + at, kStep);
    }
}

// An array('q') of `count` 64-bit values, each made by value(i).
template <typename Value>
PyObject* NewInt64Array(std::size_t count, Value value) {
    PyObject* module = PyImport_ImportModule("array");
    PyObject* one = module != nullptr ? PyObject_CallMethod(module, "array", "s[i]", "q", 0) : nullptr;
    Py_XDECREF(module);
    PyObject* array = one != nullptr ? PySequence_Repeat(one, static_cast<Py_ssize_t>(count)) : nullptr;
    Py_XDECREF(one);
    if (array == nullptr) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        Py_DECREF(array);
        return nullptr;
    }
    auto* values = static_cast<std::int64_t*>(view.buf);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = value(i);
    }
    PyBuffer_Release(&view);
    return array;
}

// A buffer of 64-bit integers in one dimension (array('q'), a NumPy int64
// array), read in place while this object lives.
class Int64s {
public:
    Int64s() noexcept = default;
    Int64s(const Int64s&) = delete;
    Int64s& operator=(const Int64s&) = delete;
    ~Int64s() {
        if (held_) {
            PyBuffer_Release(&view_);
        }
    }
    // `sequence`: a list or tuple of int is taken too (copied).
    bool Take(PyObject* value, const char* name, bool sequence = false) {
        if (sequence && (PyList_Check(value) || PyTuple_Check(value))) {
            PyObject* items = PySequence_Fast(value, "");
            if (items == nullptr) {
                return false;
            }
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
            own_.resize(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                own_[static_cast<std::size_t>(i)] = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(items, i));
                if (own_[static_cast<std::size_t>(i)] == -1 && PyErr_Occurred()) {
                    Py_DECREF(items);
                    return false;
                }
            }
            Py_DECREF(items);
            copied_ = true;
            return true;
        }
        if (PyObject_GetBuffer(value, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return Refuse(value, name);
        }
        held_ = true;
        const char* format = view_.format != nullptr ? view_.format : "B";
        if (format[0] == '@' || format[0] == '=' || format[0] == '<') {
            ++format;
        }
        const bool int64 = std::strcmp(format, "q") == 0 || std::strcmp(format, "l") == 0;
        if (view_.ndim != 1 || view_.itemsize != 8 || !int64) {
            return Refuse(value, name);
        }
        return true;
    }
    const std::int64_t* Values() const noexcept {
        return copied_ ? own_.data() : static_cast<const std::int64_t*>(view_.buf);
    }
    std::size_t Count() const noexcept { return copied_ ? own_.size() : static_cast<std::size_t>(view_.len) / 8; }

private:
    static bool Refuse(PyObject* value, const char* name) {
        PyErr_Format(PyExc_TypeError,
                     "%s must be a contiguous buffer of 64-bit integers in one dimension (array('q'), a NumPy "
                     "int64 array)%s, not %s",
                     name, std::strcmp(name, "items.missing") == 0 ? " or a list of int" : "", Py_TYPE(value)->tp_name);
        return false;
    }
    Py_buffer view_{};
    bool held_ = false;
    bool copied_ = false;
    std::vector<std::int64_t> own_;
};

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

// Copies of the short buffers' bytes, wiped when they go (they may be plain
// texts): blocks that never move, so that the copies stay where they are.
class Arena {
public:
    Arena() noexcept = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (auto& block : blocks_) {
            zorvane_wipe(block.bytes.get(), block.used);
        }
    }
    const char* Copy(const char* data, std::size_t size) {
        if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
            const std::size_t room = std::max(size, kBlock);
            blocks_.push_back({std::unique_ptr<char[]>(new char[room]), room, 0});
        }
        Block& block = blocks_.back();
        char* at = block.bytes.get() + block.used;
        std::memcpy(at, data, size);
        block.used += size;
        return at;
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
        std::size_t used;
    };
    std::vector<Block> blocks_;
};

// Buffers of up to this many bytes are copied while taken.
constexpr std::size_t kCopyMax = 4096;

class PackedBatch {
public:
    PackedBatch(Service service, const char* name, const Key& key, const BatchOptions& options) noexcept
        : service_(service), name_(name), key_(key), onError_(options.onError), decoding_(options.decoding),
          list_(!options.packed) {}
    PackedBatch(const PackedBatch&) = delete;
    PackedBatch& operator=(const PackedBatch&) = delete;
    ~PackedBatch() {
        for (PyObject* item : kept_) {
            Py_DECREF(item);
        }
        Py_XDECREF(items_);
    }

    // The items as a list or tuple, or the Packed; nullptr with an
    // exception set.
    PyObject* Items(PyObject* iterable) {
        if (Py_TYPE(iterable) == packedType) {
            packedInput_ = true;
            Py_INCREF(iterable);
            items_ = iterable;
            return items_;
        }
        items_ = PySequence_Fast(iterable, "the items must be iterable");
        if (items_ == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "'%s' object is not iterable", Py_TYPE(iterable)->tp_name);
        }
        return items_;
    }

    // The items and the room for their results; false with an exception set.
    bool Take() {
        if (packedInput_) {
            return TakePacked();
        }
        const bool decrypt = service_ == Service::Decrypt;
        inputs_.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items_)));
        none_.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items_)));
        kept_.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items_)));
        // A list's size is read again at each item: a missing value's check
        // may run Python code that changes it.
        for (std::size_t i = 0; static_cast<Py_ssize_t>(i) < PySequence_Fast_GET_SIZE(items_); ++i) {
            if (static_cast<Py_ssize_t>(i) + 16 < PySequence_Fast_GET_SIZE(items_)) {
                __builtin_prefetch(PySequence_Fast_GET_ITEM(items_, static_cast<Py_ssize_t>(i) + 16));
            }
            PyObject* value = PySequence_Fast_GET_ITEM(items_, static_cast<Py_ssize_t>(i));
            inputs_.emplace_back();
            none_.push_back(0);
            Input& in = inputs_.back();
            bool inPlace = true;
            std::unique_ptr<Bytes> bytes;  // a buffer view or a copy, until this item is copied or held
            if (PyBytes_Check(value)) {
                in = {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
            } else if (decrypt && OneByteStr(value)) {
                in = {static_cast<const char*>(PyUnicode_DATA(value)),
                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
            } else {
                Py_INCREF(value);  // what the checks below run may drop it from a list
                const int missing = missing_.Is(value);
                if (missing != 0) {
                    Py_DECREF(value);
                    if (missing < 0) {
                        return false;
                    }
                    none_.back() = 1;
                    continue;
                }
                bytes = std::make_unique<Bytes>();
                const bool taken = bytes->Take(value, name_, decrypt, static_cast<Py_ssize_t>(i));
                Py_DECREF(value);  // a buffer view holds its object
                if (!taken) {
                    return false;
                }
                in = {bytes->Data(), bytes->Size()};
                inPlace = false;
            }
            if (inPlace) {
                Py_INCREF(value);
                kept_.push_back(value);
            } else if (in.size > kCopyMax) {
                held_.push_back(std::move(bytes));
            } else if (in.size > 0) {
                in.data = arena_.Copy(in.data, in.size);
            }
            if (!AddRoom(in.size)) {
                return false;
            }
        }
        begin_.assign(list_ ? inputs_.size() : 0, 0);
        size_.assign(inputs_.size(), 0);
        return true;
    }

    // Every item, in order, without the lock; false when a signal handler
    // raised (the exception is set).
    bool Compute() {
        if (packedData_ != nullptr) {
            bool sliced = false;
            {
                Unlocked unlocked;
                sliced = SlicePacked();
            }
            if (!sliced) {
                RaiseWrong();
                return false;
            }
        }
        out_ = std::make_unique<Buffer>(capacity_ + kStep);
        if (service_ == Service::Decrypt) {
            hex_.reset(new char[2 * std::min(capacity_, kGatheredMax) + 1]);
            plain_ = std::make_unique<Buffer>(std::min(capacity_, kGatheredMax) + kStep);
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
        }
        if (!Stopped()) {
            Flush(unlocked);
        }
        return !interrupted_;
    }

    // Items given as a Packed: slices of its data, read in place, with no
    // object per item. The offsets are checked (in order, within the data),
    // and so are the indexes of the missing items.
    bool TakePacked() {
        PyObject* fields[3] = {PyStructSequence_GET_ITEM(items_, 0), PyStructSequence_GET_ITEM(items_, 1),
                               PyStructSequence_GET_ITEM(items_, 2)};
        auto data = std::make_unique<Bytes>();
        if (!data->Take(fields[0], "items.data", service_ == Service::Decrypt) ||
            !offsets_.Take(fields[1], "items.offsets") || !missingIndexes_.Take(fields[2], "items.missing", true)) {
            return false;
        }
        if (offsets_.Count() == 0) {
            PyErr_SetString(PyExc_ValueError, "items.offsets must have one offset more than there are items");
            return false;
        }
        packedData_ = data.get();
        held_.push_back(std::move(data));
        return true;  // the offsets are read, and checked, without the lock (SlicePacked)
    }

    // The items of a Packed from its offsets, and their room; false when an
    // offset or index is wrong, which CheckedPacked reports with the lock.
    bool SlicePacked() {
        const std::size_t n = offsets_.Count() - 1;
        const std::int64_t* at = offsets_.Values();
        inputs_.resize(n);
        none_.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (at[i] < 0 || at[i + 1] < at[i] || static_cast<std::uint64_t>(at[i + 1]) > packedData_->Size()) {
                wrong_ = {1, i};
                return false;
            }
            inputs_[i] = {packedData_->Data() + at[i], static_cast<std::size_t>(at[i + 1] - at[i])};
        }
        for (std::size_t j = 0; j < missingIndexes_.Count(); ++j) {
            const std::int64_t i = missingIndexes_.Values()[j];
            if (i < 0 || static_cast<std::uint64_t>(i) >= n) {
                wrong_ = {2, j};
                return false;
            }
            none_[static_cast<std::size_t>(i)] = 1;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!none_[i] && !Room(inputs_[i].size)) {
                wrong_ = {3, i};
                return false;
            }
        }
        begin_.assign(list_ ? n : 0, 0);
        size_.assign(n, 0);
        return true;
    }

    // The report of SlicePacked's finding, with the lock.
    void RaiseWrong() {
        const std::int64_t* at = offsets_.Values();
        const std::size_t i = wrong_.second;
        if (wrong_.first == 1) {
            PyErr_Format(PyExc_ValueError,
                         "items.offsets[%zu:%zu] is [%lld, %lld]: the offsets must rise from 0 to at most "
                         "len(items.data), %zu",
                         i, i + 2, static_cast<long long>(at[i]), static_cast<long long>(at[i + 1]),
                         packedData_->Size());
        } else if (wrong_.first == 2) {
            PyErr_Format(PyExc_ValueError, "items.missing[%zu] is %lld, not the index of an item", i,
                         static_cast<long long>(missingIndexes_.Values()[i]));
        } else {
            RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
        }
    }

    // Room for the result of an input of `size` bytes; false for a size no
    // memory can hold. Needs no lock.
    bool Room(std::size_t size) noexcept {
        std::size_t bound = ZORVANE_MD5_HEX_SIZE;
        if (service_ == Service::Encrypt) {
            bound = zorvane_encrypted_size(size);
            if (bound == 0 && size != 0) {
                return false;
            }
        } else if (service_ == Service::Decrypt) {
            bound = zorvane_decrypted_bound(size);
        }
        if (bound > static_cast<std::size_t>(PY_SSIZE_T_MAX) - capacity_) {
            return false;
        }
        capacity_ += bound;
        return true;
    }
    bool AddRoom(std::size_t size) {
        return Room(size) || (RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1), false);
    }

    // The Packed or the list, or the report of the first bad item with
    // OnError::Raise (a bad cipher text, or a text that does not decode).
    PyObject* Finish() {
        if (bad_ >= 0) {
            const Input& in = inputs_[static_cast<std::size_t>(bad_)];
            return RaiseStatus(badStatus_, in.data, in.size, bad_);
        }
        return list_ ? FinishList() : FinishPacked();
    }

private:
    PyObject* FinishPacked() {
        std::vector<std::int64_t> missing;
        for (std::size_t i = 0; i < none_.size(); ++i) {
            if (none_[i]) {
                missing.push_back(static_cast<std::int64_t>(i));
            }
        }
        std::int64_t at = 0;  // the results joined: one after the other
        const auto offset = [&](std::size_t i) { return i == 0 ? 0 : at += static_cast<std::int64_t>(size_[i - 1]); };
        PyObject* data = PyByteArray_FromStringAndSize(out_->Get(), static_cast<Py_ssize_t>(end_));
        PyObject* offsetArray = data != nullptr ? NewInt64Array(size_.size() + 1, offset) : nullptr;
        PyObject* indexes =
            offsetArray != nullptr ? NewInt64Array(missing.size(), [&](std::size_t j) { return missing[j]; }) : nullptr;
        PyObject* packed = indexes != nullptr ? PyStructSequence_New(packedType) : nullptr;
        if (packed == nullptr) {
            if (data != nullptr) {
                zorvane_wipe(PyByteArray_AS_STRING(data), end_);
            }
            Py_XDECREF(data);
            Py_XDECREF(offsetArray);
            Py_XDECREF(indexes);
            return nullptr;
        }
        PyStructSequence_SET_ITEM(packed, 0, data);
        PyStructSequence_SET_ITEM(packed, 1, offsetArray);
        PyStructSequence_SET_ITEM(packed, 2, indexes);
        return packed;
    }

    // Each item's object from its place in the buffer, in order.
    PyObject* FinishList() {
        const auto n = static_cast<Py_ssize_t>(inputs_.size());
        PyObject* list = PyList_New(n);
        if (list == nullptr) {
            return nullptr;
        }
        const bool text = decoding_ != nullptr && decoding_->Text();
        for (Py_ssize_t i = 0; i < n; ++i) {
            const std::size_t size = size_[static_cast<std::size_t>(i)];
            const char* bytes = out_->Get() + begin_[static_cast<std::size_t>(i)];
            PyObject* result = nullptr;
            if (none_[static_cast<std::size_t>(i)]) {
                Py_INCREF(Py_None);
                result = Py_None;
            } else if (service_ != Service::Decrypt) {
                result = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);  // hex digits: ASCII
                if (result != nullptr) {
                    std::memcpy(PyUnicode_DATA(result), bytes, size);
                }
            } else if (text) {
                result = decoding_->Decode(bytes, size);
                if (result == nullptr && MarkDecodeError(i) && onError_ == OnError::None) {
                    PyErr_Clear();
                    Py_INCREF(Py_None);
                    result = Py_None;
                }
            } else {
                result = PyBytes_FromStringAndSize(size > 0 ? bytes : nullptr, static_cast<Py_ssize_t>(size));
            }
            if (result == nullptr) {
                for (Py_ssize_t j = 0; service_ == Service::Decrypt && j < i; ++j) {
                    WipeIfOwned(PyList_GET_ITEM(list, j));  // plain texts not handed out
                }
                Py_DECREF(list);  // its items not yet set are NULL, which it skips
                return nullptr;
            }
            PyList_SET_ITEM(list, i, result);
        }
        return list;
    }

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
            if (list_) {
                begin_[i] = end_;
            }
            size_[i] = written;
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
        // For a list, deciphered where they stay; for a Packed, into a
        // buffer of their own that stays in the cache, then each moved to
        // where the one before ended.
        char* raw = list_ ? out_->Get() + end_ : plain_->Get();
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
            // Joined for a Packed; for a list each stays where it was deciphered.
            for (const std::size_t i : group_) {
                const std::size_t size = none_[i] == 1 ? 0 : WholeBlocks(inputs_[i].size) / 2;
                const std::size_t kept = none_[i] != 0 ? 0 : Trimmed(raw, size);
                if (none_[i] == 2) {
                    none_[i] = 1;
                }
                if (list_) {
                    begin_[i] = static_cast<std::size_t>(raw - out_->Get());
                    end_ += size;
                } else {
                    Join(out_->Get() + end_, raw, kept);
                    end_ += kept;
                }
                size_[i] = kept;
                raw += size;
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
    const Decoding* decoding_;
    bool list_;  // a list of results, not a Packed
    MissingValues missing_;
    PyObject* items_ = nullptr;  // the items as a list or tuple, or a Packed
    bool packedInput_ = false;
    const Bytes* packedData_ = nullptr;           // a Packed's data, once taken
    std::pair<int, std::size_t> wrong_{0, 0};  // what SlicePacked found wrong, and where
    Int64s offsets_;          // a Packed's offsets
    Int64s missingIndexes_;   // and its missing items
    std::vector<Input> inputs_;
    Arena arena_;                               // the short buffers' bytes
    std::vector<PyObject*> kept_;               // the items read in place, held
    std::vector<std::unique_ptr<Bytes>> held_;  // the long items read through a buffer view or a copy
    // 1 for an item that gives None; 2 for a gathered one that failed, whose
    // deciphered place is still to be stepped over.
    std::vector<char> none_;
    // Where each result is in the buffer (for a list; a Packed's are
    // joined), and its size.
    std::vector<std::size_t> begin_;
    std::vector<std::size_t> size_;
    std::size_t capacity_ = 0;
    std::unique_ptr<Buffer> out_;
    std::size_t end_ = 0;
    // Decryption: the hex of the items gathered for the next block call,
    // and the items since the last flush, whose offsets it gives.
    std::unique_ptr<char[]> hex_;
    std::unique_ptr<Buffer> plain_;  // what they decipher to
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

bool IsPacked(PyObject* items) noexcept { return Py_TYPE(items) == packedType; }

PyObject* ManyInOneBuffer(Service service, PyObject* items, const char* name, const Key& key,
                          const BatchOptions& options) noexcept {
    try {
        PackedBatch batch(service, name, key, options);
        if (batch.Items(items) == nullptr || !batch.Take() || !batch.Compute()) {
            return nullptr;
        }
        return batch.Finish();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace zorvane::python

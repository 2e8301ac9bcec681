// zorvane.Packed: the results of a batch call with packed=True, for a
// caller that wants no object per item (a NumPy or Arrow column, a file, a
// socket): one bytearray of the results joined in item order, their offsets
// and the indexes of the items that give None. A Packed may also be the
// items of a batch call, read in place with no object per item; its fields
// are checked here, and batch.cpp does the rest.
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// Null until AddPacked has run. NewPacked needs it set; IsPacked merely answers false before then,
// since no object has a null type.
PyTypeObject* packedType = nullptr;

// The order is a contract: Hold and NewPacked reach the fields by the indexes 0, 1 and 2. For
// example, the results "ab", None and "cde" give the data "abcde", the offsets 0, 2, 2, 5 and the
// missing index 1.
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

}  // namespace

// A buffer of 64-bit integers in one dimension (array('q'), a NumPy int64
// array), read in place while this object lives.
class Int64s {
public:
    Int64s() noexcept = default;
    // Not copyable, because two copies would each release the same Py_buffer.
    Int64s(const Int64s&) = delete;
    Int64s& operator=(const Int64s&) = delete;
    // Releasing a buffer is a call into Python, so an Int64s that holds one must be destroyed with
    // the interpreter lock held.
    ~Int64s() {
        if (held_) {
            PyBuffer_Release(&view_);
        }
    }
    // `sequence`: a list or tuple of int is taken too (copied).
    bool Take(PyObject* value, const char* name, bool sequence = false) {
        // Lists and tuples offer no buffer, so they need this branch of their own. Only
        // items.missing asks for it; items.offsets given as a list goes on to the buffer request
        // and is refused.
        if (sequence && (PyList_Check(value) || PyTuple_Check(value))) {
            PyObject* items = PySequence_Fast(value, "");
            if (items == nullptr) {
                return false;
            }
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
            own_.resize(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                own_[static_cast<std::size_t>(i)] = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(items, i));
                // -1 is both a possible value and the sign of an error, so only a pending
                // exception tells them apart. A real -1 is kept here and refused later by
                // PackedItems::Check as no item's index.
                if (own_[static_cast<std::size_t>(i)] == -1 && PyErr_Occurred()) {
                    Py_DECREF(items);
                    return false;
                }
            }
            Py_DECREF(items);
            copied_ = true;
            return true;
        }
        // Contiguity lets Values() be indexed as a plain array, and PyBUF_FORMAT makes the
        // exporter state its element type. The exporter's own error is replaced by the message of
        // Refuse, which names the argument.
        if (PyObject_GetBuffer(value, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return Refuse(value, name);
        }
        // Set before the format is checked, so that the destructor releases the buffer even when
        // it is refused below.
        held_ = true;
        // A missing format means unsigned bytes in the buffer protocol, and so is refused. One
        // byte-order mark is skipped: "<q" is read as "q", while ">q" stays whole and matches
        // neither accepted code.
        const char* format = view_.format != nullptr ? view_.format : "B";
        if (format[0] == '@' || format[0] == '=' || format[0] == '<') {
            ++format;
        }
        // "l" is a C long, which has 8 bytes on some platforms and 4 on others; the itemsize test
        // below lets only the 8-byte one through.
        const bool int64 = std::strcmp(format, "q") == 0 || std::strcmp(format, "l") == 0;
        if (view_.ndim != 1 || view_.itemsize != 8 || !int64) {
            return Refuse(value, name);
        }
        return true;
    }
    // Valid after a successful Take and only while this object lives. A buffer's memory still
    // belongs to its exporter, so its values may change between two reads.
    const std::int64_t* Values() const noexcept {
        return copied_ ? own_.data() : static_cast<const std::int64_t*>(view_.buf);
    }
    // The view's length is in bytes: 24 bytes make 3 values.
    std::size_t Count() const noexcept { return copied_ ? own_.size() : static_cast<std::size_t>(view_.len) / 8; }

private:
    // Returns false so that Take can set the exception and fail in one statement. The name
    // compared here must stay the same as the one Hold passes, or the message loses its mention of
    // lists.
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

// Defined here because destroying the Int64s objects needs their complete type, which only this
// file has.
PackedItems::PackedItems() noexcept = default;
PackedItems::~PackedItems() = default;

// First of three steps: Hold takes the buffers, Check validates and copies, Done releases and
// reports. The fields are read by index with no type check, so `packed` must be a real Packed.
bool PackedItems::Hold(PyObject* packed, bool hex) {
    PyObject* fields[3] = {PyStructSequence_GET_ITEM(packed, 0), PyStructSequence_GET_ITEM(packed, 1),
                           PyStructSequence_GET_ITEM(packed, 2)};
    offsetsGiven_ = std::make_unique<Int64s>();
    missingGiven_ = std::make_unique<Int64s>();
    return data_.Take(fields[0], "items.data", hex) && offsetsGiven_->Take(fields[1], "items.offsets") &&
           missingGiven_->Take(fields[2], "items.missing", true);
}

// Calls nothing of Python's: a fault is only noted in problem_ and its companions, and Done turns
// it into an exception. With the offsets 0, 2, 2, 5 there are 3 items, so data needs at least 5
// bytes and missing indexes run from 0 to 2.
bool PackedItems::Check() {
    const std::size_t count = offsetsGiven_->Count();
    if (count == 0) {
        problem_ = Problem::NoOffsets;
        return false;
    }
    // Each offset read once, then checked as copied.
    static_assert(sizeof(std::size_t) == sizeof(std::int64_t));
    offsets_.resize(count);
    std::memcpy(offsets_.data(), offsetsGiven_->Values(), count * sizeof(std::int64_t));
    const std::size_t n = count - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const auto begin = static_cast<std::int64_t>(offsets_[i]);
        const auto end = static_cast<std::int64_t>(offsets_[i + 1]);
        // The order of the tests makes the cast sound: once begin is not negative and end is not
        // below it, end is not negative either. The offsets 0, 5, 3 fail at i = 1 with the values
        // 5 and 3.
        if (begin < 0 || end < begin || static_cast<std::uint64_t>(end) > data_.Size()) {
            problem_ = Problem::Offsets;
            problemAt_ = i;
            problemValues_[0] = begin;
            problemValues_[1] = end;
            return false;
        }
    }
    // With no items the loop compared nothing, so the single offset is still unchecked; it is
    // replaced by 0.
    if (n == 0) {
        offsets_[0] = 0;
    }
    // Each index is read once into a local, so the value tested is the value stored. Order and
    // duplicates are not checked, and with no items any index is refused.
    missing_.resize(missingGiven_->Count());
    for (std::size_t j = 0; j < missing_.size(); ++j) {
        const std::int64_t i = missingGiven_->Values()[j];
        if (i < 0 || static_cast<std::uint64_t>(i) >= n) {
            problem_ = Problem::Missing;
            problemAt_ = j;
            problemValues_[0] = i;
            return false;
        }
        missing_[j] = static_cast<std::size_t>(i);
    }
    return true;
}

// Drops the two integer buffers whether or not Check succeeded, so it needs the interpreter lock.
// data_ is kept, and the offsets message still reads its size.
void PackedItems::Done(bool refused) noexcept {
    offsetsGiven_.reset();
    missingGiven_.reset();
    if (!refused) {
        return;
    }
    switch (problem_) {
        case Problem::NoOffsets:
            PyErr_SetString(PyExc_ValueError, "items.offsets must have one offset more than there are items");
            break;
        case Problem::Offsets:
            PyErr_Format(PyExc_ValueError,
                         "items.offsets[%zu:%zu] is [%lld, %lld]: the offsets must rise from 0 to at most "
                         "len(items.data), %zu",
                         problemAt_, problemAt_ + 2, problemValues_[0], problemValues_[1], data_.Size());
            break;
        case Problem::Missing:
            PyErr_Format(PyExc_ValueError, "items.missing[%zu] is %lld, not the index of an item", problemAt_,
                         problemValues_[0]);
            break;
        case Problem::None:
            break;
    }
}

// Repeating a one-element array('q', [0]) gives `count` zeros without an int object for each; a
// count of 0 gives an empty array. The caller owns the returned array, and `values` is good only
// while that array lives.
PyObject* NewInt64Array(std::size_t count, std::int64_t*& values) {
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
    // The array's own storage, which stays where it is while nothing resizes it.
    values = static_cast<std::int64_t*>(view.buf);
    PyBuffer_Release(&view);
    return array;
}

PyObject* NewPacked(PyObject* data, PyObject* offsets, const std::vector<std::int64_t>& missing) {
    std::int64_t* values = nullptr;
    PyObject* indexes = NewInt64Array(missing.size(), values);
    PyObject* packed = indexes != nullptr ? PyStructSequence_New(packedType) : nullptr;
    if (packed == nullptr) {
        Py_XDECREF(indexes);
        return nullptr;
    }
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
    if (!missing.empty()) {
        std::memcpy(values, missing.data(), missing.size() * sizeof(std::int64_t));
    }
    // PyStructSequence_SET_ITEM takes over a reference. The caller keeps its own to data and
    // offsets, so each gets a new one here, while the only reference to indexes is handed over.
    Py_INCREF(data);
    Py_INCREF(offsets);
    PyStructSequence_SET_ITEM(packed, 0, data);
    PyStructSequence_SET_ITEM(packed, 1, offsets);
    PyStructSequence_SET_ITEM(packed, 2, indexes);
    return packed;
}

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

// Compares the exact type, so an ordinary tuple of three is not taken for a Packed.
bool IsPacked(PyObject* items) noexcept { return Py_TYPE(items) == packedType; }

}  // namespace zorvane::python

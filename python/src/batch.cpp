// Batch calls: one service over every item of an iterable, through the
// core's batch calls, which gather the blocks of many short texts into wide
// passes and apply every rule of the texts (padding, the last zero byte, bad
// hex, the zero bytes that decryption removes). What is left here is Python's:
// taking the items and making the result objects.
//
// The interpreter lock is held for two passes over the items and little
// else, so that batches on many threads run side by side. The first pass
// copies each short item's bytes, one after another, into one buffer (a
// long one is held by a reference, or through a buffer view that keeps a
// bytearray from being resized, and read in place), so that no item is
// touched again: copying a short item while its object is at hand costs
// less than holding it by a reference and reading it later. Then, without
// the lock, the core's batch calls write every result, one after another,
// into one buffer with their offsets, and the plain texts copied are wiped.
// The second pass makes an object per item from that buffer. With
// packed=True there is no such pass: the buffer and the offsets the core
// writes are the Packed's own bytearray and array, made before. Items given
// as a Packed need no pass with the lock either: once its buffers are held,
// its offsets are checked without it.
//
// Between chunks (about kChunk bytes of work) the main thread looks for
// signals; an item longer than a chunk goes through the core's streams on
// its own (work.cpp). The buffers are a thread's own and kept from one call
// to the next, up to kKeep bytes each: a fresh page costs more than
// deciphering a hundred short texts, and threads that map and unmap memory
// at every call wait on one another.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// What the signal checks count for each item beyond its bytes: the cost of
// a short text, in bytes of work.
constexpr std::size_t kItemCost = 64;
// A buffer kept for the next call is at most this many bytes.
constexpr std::size_t kKeep = 8 << 20;

// The objects of a batch lie all over memory: the one kAhead items on is
// fetched while this one is taken.
constexpr Py_ssize_t kAhead = 16;

// A str stored one byte per character (ASCII or Latin-1), which Bytes::Take
// reads in place too.
bool OneByteStr(PyObject* value) noexcept {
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

// Uninitialised room for `T`s, grown as needed; the bytes that held a text
// are wiped before the room is let go or reused by another call.
template <typename T>
class Room {
public:
    Room() noexcept = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room() { Release(); }

    T* Get(std::size_t count) {
        if (count > capacity_ || data_ == nullptr) {  // never null: an empty result is copied from it too
            Release();
            data_ = new T[std::max<std::size_t>(count, 16)];
            capacity_ = std::max<std::size_t>(count, 16);
        }
        return data_;
    }
    // Room for `count`, the first `kept` kept.
    T* Grow(std::size_t count, std::size_t kept) {
        if (count <= capacity_) {
            return data_;
        }
        const std::size_t capacity = std::max(count, 2 * capacity_);
        T* grown = new T[capacity];
        if (kept > 0) {
            std::memcpy(static_cast<void*>(grown), data_, kept * sizeof(T));
        }
        Done(capacity_);
        Release();
        data_ = grown;
        capacity_ = capacity;
        return data_;
    }
    void Wipe(std::size_t count) noexcept { zorvane_wipe(data_, std::min(count, capacity_) * sizeof(T)); }
    // Wipes the first `count`; lets the room go when it is beyond kKeep.
    void Done(std::size_t count) noexcept {
        Wipe(count);
        if (capacity_ * sizeof(T) > kKeep) {
            Release();
        }
    }

private:
    void Release() noexcept {
        delete[] data_;
        data_ = nullptr;
        capacity_ = 0;
    }
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

struct Item {
    const char* data;
    std::size_t size;
    std::size_t at;  // a copied item's place among the copies, while they are taken
};

// The flags of the items: one that gives None; one among the copies.
constexpr char kMissing = 1;
constexpr char kCopied = 2;

// Items of up to this many bytes are copied while they are taken, so that
// nothing of them is read later: the lock is held for one pass over them. A
// longer one is held by a reference and read in place.
constexpr std::size_t kCopyMax = 4096;

// A thread's buffers. A batch that starts while another one of the same
// thread is under way (a generator of items or a codec that calls one) gets
// its own.
struct Scratch {
    Room<Item> items;
    Room<char> missing;            // 1 for an item that gives None
    Room<char> copies;             // the short items' bytes, joined
    Room<char> texts;              // a chunk's bytes, joined
    Room<std::size_t> offsets;     // theirs
    Room<char> out;                // every result, joined
    Room<std::size_t> outOffsets;  // where each begins
    Room<zorvane_status> statuses;
    bool busy = false;
};

class ScratchLease {
public:
    ScratchLease() {
        thread_local Scratch mine;
        if (!mine.busy) {
            scratch_ = &mine;
        } else {
            own_ = std::make_unique<Scratch>();
            scratch_ = own_.get();
        }
        scratch_->busy = true;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease() { scratch_->busy = false; }
    Scratch& operator*() const noexcept { return *scratch_; }

private:
    std::unique_ptr<Scratch> own_;
    Scratch* scratch_;
};

PyObject* NewNone() noexcept {
    Py_INCREF(Py_None);
    return Py_None;
}

class Batch {
public:
    Batch(Service service, const char* name, const Key& key, const BatchOptions& options, Scratch& scratch) noexcept
        : service_(service), name_(name), key_(key), options_(options), s_(scratch) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        // The plain texts go: the copies of the items to encipher or digest,
        // and the deciphered results.
        s_.texts.Done(service_ == Service::Decrypt ? 0 : textsUsed_);
        s_.copies.Done(service_ == Service::Decrypt ? 0 : copied_);
        s_.out.Done(service_ == Service::Decrypt && scratchOut_ ? outUsed_ : 0);
        s_.items.Done(0);
        s_.missing.Done(0);
        s_.offsets.Done(0);
        s_.outOffsets.Done(0);
        s_.statuses.Done(0);
        for (PyObject* item : kept_) {
            Py_DECREF(item);
        }
        Py_XDECREF(packed_);
        if (bytearray_ != nullptr) {
            zorvane_wipe(PyByteArray_AS_STRING(bytearray_), static_cast<std::size_t>(PyByteArray_GET_SIZE(bytearray_)));
            Py_DECREF(bytearray_);
        }
        Py_XDECREF(offsetArray_);
    }

    // Each item's bytes, with the lock; false with an exception set.
    bool Take(PyObject* iterable) {
        return IsPacked(iterable) ? TakePacked(iterable) : TakeList(iterable);
    }

    // The room for the results, with the lock: a Packed's data and offsets,
    // asked for, are written by the core where they are handed out. False
    // with an exception set.
    bool Prepare() {
        statuses_ = s_.statuses.Get(n_ + 1);
        if (!options_.packed) {
            outOffsets_ = s_.outOffsets.Get(n_ + 1);
            scratchOut_ = true;
            return true;  // the thread's room for the results is found without the lock
        }
        if (packed_ == nullptr) {
            capacity_ = Capacity();
        }
        const std::size_t capacity = capacity_;
        if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
            RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
            return false;
        }
        std::int64_t* offsets = nullptr;
        bytearray_ = PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        offsetArray_ = bytearray_ != nullptr ? NewInt64Array(n_ + 1, offsets) : nullptr;
        if (offsetArray_ == nullptr) {
            return false;
        }
        out_ = PyByteArray_AS_STRING(bytearray_);
        // The same 64 bits, read as the unsigned type of the same width.
        static_assert(sizeof(std::int64_t) == sizeof(std::size_t));
        outOffsets_ = reinterpret_cast<std::size_t*>(offsets);
        return true;
    }

    // The core over every item, without the lock; false when a signal
    // handler raised (the exception is set).
    bool Compute() {
        Unlocked unlocked;
        if (scratchOut_) {
            if (packed_ == nullptr) {
                capacity_ = Capacity();
            }
            out_ = s_.out.Get(capacity_);
        }
        outOffsets_[0] = 0;
        for (std::size_t i = 0; i < n_ && !Stopped();) {
            if (items_[i].size > kChunk) {
                Long(i++, unlocked);
                continue;
            }
            std::size_t end = i, work = 0;
            while (end < n_ && items_[end].size <= kChunk && work < kChunk) {
                work += items_[end++].size + kItemCost;
            }
            Chunk(i, end);
            i = end;
            if (!Stopped() && !unlocked.Done(work)) {
                interrupted_ = true;
            }
        }
        // The joined plain texts are done with: wiped here, without the lock.
        if (service_ != Service::Decrypt) {
            s_.texts.Wipe(textsUsed_);
            zorvane_wipe(copies_, copied_);
            textsUsed_ = copied_ = 0;
        }
        if (options_.packed && !Stopped()) {
            Join();
            for (std::size_t i = 0; i < n_; ++i) {
                if (!Gives(i)) {
                    missingOut_.push_back(static_cast<std::int64_t>(i));
                }
            }
        }
        return !interrupted_;
    }

    // A Packed's results with nothing between them: the results of items
    // that give None (a missing item's digest, a missing slice of a Packed
    // given) go, and the bytes freed at the end are wiped.
    void Join() noexcept {
        bool gaps = false;
        for (std::size_t i = 0; i < n_ && !gaps; ++i) {
            gaps = !Gives(i) && outOffsets_[i + 1] != outOffsets_[i];
        }
        if (!gaps) {
            return;
        }
        std::size_t to = 0, begin = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            const std::size_t end = outOffsets_[i + 1];
            outOffsets_[i] = to;
            if (Gives(i)) {
                if (to != begin) {
                    std::memmove(out_ + to, out_ + begin, end - begin);
                }
                to += end - begin;
            }
            begin = end;
        }
        zorvane_wipe(out_ + to, outOffsets_[n_] - to);
        outOffsets_[n_] = to;
    }

    // The list, or a Packed; or the report of the first bad item with
    // OnError::Raise (a bad text, or with an encoding a plain text that does
    // not decode).
    PyObject* Finish() {
        if (callStatus_ != ZORVANE_OK) {
            return RaiseStatus(callStatus_, nullptr, 0, -1);
        }
        if (bad_ < n_) {
            return RaiseStatus(statuses_[bad_], items_[bad_].data, items_[bad_].size, static_cast<Py_ssize_t>(bad_));
        }
        return options_.packed ? FinishPacked() : FinishList();
    }

private:
    bool Stopped() const noexcept { return interrupted_ || bad_ < n_ || callStatus_ != ZORVANE_OK; }
    bool Gives(std::size_t i) const noexcept { return (missing_[i] & kMissing) == 0 && statuses_[i] == ZORVANE_OK; }

    // The room every result may take, at most SIZE_MAX.
    std::size_t Capacity() const noexcept {
        std::size_t capacity = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            const std::size_t bound = Bound(items_[i].size);
            capacity = capacity + bound < capacity ? SIZE_MAX : capacity + bound;
        }
        return capacity;
    }

    // The room a result may take, as the core's size functions give it.
    std::size_t Bound(std::size_t size) const noexcept {
        switch (service_) {
            case Service::Md5:
                return ZORVANE_MD5_HEX_SIZE;
            case Service::Encrypt:
                return zorvane_encrypted_size(size);
            case Service::Decrypt:
                break;
        }
        return zorvane_decrypted_bound(size);
    }

    bool TakeList(PyObject* iterable) {
        PyObject* items = PySequence_Fast(iterable, "the items must be iterable");
        if (items == nullptr) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Format(PyExc_TypeError, "'%s' object is not iterable", Py_TYPE(iterable)->tp_name);
            }
            return false;
        }
        const bool taken = TakeItems(items);
        Py_DECREF(items);
        return taken;
    }

    // One pass over a list or tuple (the caller's: its size is read again
    // at each item, since a missing value's check may run Python code that
    // changes it).
    bool TakeItems(PyObject* items) {
        const bool hex = service_ == Service::Decrypt;
        std::size_t capacity = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items));
        items_ = s_.items.Get(capacity);
        missing_ = s_.missing.Get(capacity);
        std::size_t i = 0;
        for (; static_cast<Py_ssize_t>(i) < PySequence_Fast_GET_SIZE(items); ++i) {
            if (i == capacity) {
                capacity = 2 * capacity + 16;
                items_ = s_.items.Grow(capacity, i);
                missing_ = s_.missing.Grow(capacity, i);
            }
            if (static_cast<Py_ssize_t>(i) + kAhead < PySequence_Fast_GET_SIZE(items)) {
                const char* ahead =
                    reinterpret_cast<const char*>(PySequence_Fast_GET_ITEM(items, static_cast<Py_ssize_t>(i) + kAhead));
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);  // where a short text's bytes end
            }
            PyObject* value = PySequence_Fast_GET_ITEM(items, static_cast<Py_ssize_t>(i));
            missing_[i] = 0;
            if (PyBytes_Check(value)) {  // the common cases first, read in place
                Keep(i, value, PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
                continue;
            }
            if (hex && OneByteStr(value)) {
                Keep(i, value, static_cast<const char*>(PyUnicode_DATA(value)),
                     static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
                continue;
            }
            items_[i] = {nullptr, 0, 0};
            Py_INCREF(value);  // what the checks below run may drop it from a list
            const int missing = missingValues_.Is(value);
            if (missing != 0) {
                Py_DECREF(value);
                if (missing < 0) {
                    return false;
                }
                items_[i] = {nullptr, 0, copied_};  // an empty text among the copies
                missing_[i] = kMissing | kCopied;
                continue;
            }
            // One Bytes serves every short item in turn; a long one keeps it.
            if (spare_ == nullptr) {
                spare_ = std::make_unique<Bytes>();
            }
            const bool taken = spare_->Take(value, name_, hex, static_cast<Py_ssize_t>(i));
            Py_DECREF(value);  // a buffer view holds its object
            if (!taken) {
                return false;
            }
            if (spare_->Size() <= kCopyMax) {
                Copy(i, spare_->Data(), spare_->Size());
                spare_->Release();
            } else {
                items_[i] = {spare_->Data(), spare_->Size(), 0};
                held_.push_back(std::move(spare_));
            }
        }
        n_ = i;
        // The copies' place is known only now: they moved as the room grew.
        for (std::size_t j = 0; j < n_; ++j) {
            if ((missing_[j] & kCopied) != 0) {
                items_[j].data = copies_ + items_[j].at;
            }
        }
        return true;
    }

    // A bytes object or a one-byte str: copied, or held when long.
    void Keep(std::size_t i, PyObject* value, const char* data, std::size_t size) {
        if (size <= kCopyMax) {
            Copy(i, data, size);
            return;
        }
        if (kept_.size() == kept_.capacity()) {
            kept_.reserve(2 * kept_.size() + 16);  // before the reference is taken
        }
        Py_INCREF(value);
        kept_.push_back(value);
        items_[i] = {data, size, 0};
    }

    // Joins a short item's bytes to the copies; where they are is set once
    // every item is taken (the room may move as it grows): until then the
    // item holds its offset among them.
    void Copy(std::size_t i, const char* data, std::size_t size) {
        if (copied_ + size > copiesRoom_) {
            copiesRoom_ = std::max(2 * copiesRoom_, copied_ + size + 64 * 1024);
            copies_ = s_.copies.Grow(copiesRoom_, copied_);
        }
        if (size > 0) {
            std::memcpy(copies_ + copied_, data, size);
        }
        items_[i] = {nullptr, size, copied_};
        missing_[i] = kCopied;
        copied_ += size;
    }

    // Items given as a Packed: slices of its data, read in place with no
    // object per item. With the lock only its buffers are taken: its
    // offsets are checked, and so are the indexes of the missing items, and
    // the items and the room for their results set out, without it, so
    // that nothing is done item by item with the lock.
    bool TakePacked(PyObject* packed) {
        Py_INCREF(packed);
        packed_ = packed;
        if (!packedItems_.Hold(packed, service_ == Service::Decrypt)) {
            return false;
        }
        bool checked = false;
        {
            const Unlocked unlocked;
            checked = packedItems_.Check();
            if (checked) {
                SetOutPacked();
                capacity_ = Capacity();
            }
        }
        packedItems_.Done(!checked);
        return checked;
    }

    void SetOutPacked() {
        n_ = packedItems_.Count();
        items_ = s_.items.Get(n_);
        missing_ = s_.missing.Get(n_);
        const std::size_t* at = packedItems_.Offsets();
        for (std::size_t i = 0; i < n_; ++i) {
            items_[i] = {packedItems_.Data() + at[i], at[i + 1] - at[i], 0};
            missing_[i] = 0;
        }
        for (const std::size_t i : packedItems_.Missing()) {
            missing_[i] = kMissing;
        }
    }

    // Items [begin, end), each at most a chunk, in one call of the core:
    // their results after those before, their offsets and statuses.
    void Chunk(std::size_t begin, std::size_t end) {
        const std::size_t count = end - begin;
        const char* texts = nullptr;
        const std::size_t* offsets = nullptr;
        if (packed_ != nullptr) {  // already joined
            texts = packedItems_.Data();
            offsets = packedItems_.Offsets() + begin;
        } else if (std::all_of(missing_ + begin, missing_ + end, [](char flags) { return (flags & kCopied) != 0; })) {
            std::size_t* at = s_.offsets.Get(count + 1);
            for (std::size_t i = begin; i < end; ++i) {
                at[i - begin] = items_[i].at;
            }
            at[count] = items_[end - 1].at + items_[end - 1].size;
            texts = copies_;
            offsets = at;
        } else {  // some read in place: joined here
            std::size_t size = 0;
            for (std::size_t i = begin; i < end; ++i) {
                size += items_[i].size;
            }
            char* joined = s_.texts.Get(size);
            std::size_t* at = s_.offsets.Get(count + 1);
            textsUsed_ = std::max(textsUsed_, size);
            at[0] = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (items_[i].size > 0) {
                    std::memcpy(joined + at[i - begin], items_[i].data, items_[i].size);
                }
                at[i - begin + 1] = at[i - begin] + items_[i].size;
            }
            texts = joined;
            offsets = at;
        }
        const std::size_t base = outOffsets_[begin];
        char* out = out_ + base;
        const std::size_t room = capacity_ - base;
        zorvane_status status = ZORVANE_OK;
        switch (service_) {
            case Service::Md5:
                status = zorvane_md5_hex_many(texts, offsets, count, out, room);
                for (std::size_t i = begin; i < end; ++i) {
                    statuses_[i] = ZORVANE_OK;
                    outOffsets_[i + 1] = outOffsets_[i] + ZORVANE_MD5_HEX_SIZE;
                }
                break;
            case Service::Encrypt:
                status = zorvane_cipher_encrypt_hex_many(key_.cipher, texts, offsets, count, out, room,
                                                         outOffsets_ + begin, statuses_ + begin);
                break;
            case Service::Decrypt:
                status = zorvane_cipher_decrypt_hex_many(key_.cipher, texts, offsets, count, out, room,
                                                         outOffsets_ + begin, statuses_ + begin);
                break;
        }
        if (status != ZORVANE_OK) {
            outOffsets_[begin] = base;
            callStatus_ = status;
            return;
        }
        if (service_ != Service::Md5) {
            for (std::size_t i = begin; i <= end; ++i) {
                outOffsets_[i] += base;  // the core counts from its own out
            }
        }
        outUsed_ = outOffsets_[end];
        for (std::size_t i = begin; i < end && options_.onError == OnError::Raise; ++i) {
            if ((missing_[i] & kMissing) == 0 && statuses_[i] != ZORVANE_OK) {
                bad_ = i;
                break;
            }
        }
    }

    // An item longer than a chunk, on its own in chunks (and signal checks).
    void Long(std::size_t i, Unlocked& unlocked) {
        const std::size_t base = outOffsets_[i];
        std::size_t written = 0;
        zorvane_status status = ZORVANE_OK;
        if (!python::Compute(service_, items_[i].data, items_[i].size, key_, out_ + base, capacity_ - base, written,
                             status, &unlocked)) {
            interrupted_ = true;
            return;
        }
        statuses_[i] = status;
        outOffsets_[i + 1] = base + (status == ZORVANE_OK ? written : 0);
        outUsed_ = outOffsets_[i + 1];
        if (status != ZORVANE_OK && (missing_[i] & kMissing) == 0 && options_.onError == OnError::Raise) {
            bad_ = i;
        }
    }

    PyObject* FinishPacked() {
        // Cut to the results' size where the bytes are, never by a move of
        // the buffer that would leave a plain text behind.
        const std::size_t size = outOffsets_[n_];
        const auto alloc = static_cast<std::size_t>(reinterpret_cast<PyByteArrayObject*>(bytearray_)->ob_alloc);
        if (size + 1 <= alloc && size >= alloc / 2) {
            if (PyByteArray_Resize(bytearray_, static_cast<Py_ssize_t>(size)) != 0) {
                return nullptr;
            }
        } else {
            PyObject* exact = PyByteArray_FromStringAndSize(out_, static_cast<Py_ssize_t>(size));
            if (exact == nullptr) {
                return nullptr;
            }
            zorvane_wipe(out_, capacity_);
            Py_DECREF(bytearray_);
            bytearray_ = exact;
        }
        PyObject* result = NewPacked(bytearray_, offsetArray_, missingOut_);
        if (result != nullptr) {
            Py_DECREF(bytearray_);  // the Packed's now
            bytearray_ = nullptr;
        }
        return result;
    }

    // Each item's object from its place in the buffer, in order, in the
    // list of the items (or a new one for a Packed given).
    PyObject* FinishList() {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(n_));
        if (list == nullptr) {
            return nullptr;
        }
        const bool text = options_.decoding != nullptr && options_.decoding->Text();
        std::size_t made = 0;
        for (; made < n_; ++made) {
            const std::size_t i = made;
            const char* bytes = out_ + outOffsets_[i];
            const std::size_t size = outOffsets_[i + 1] - outOffsets_[i];
            PyObject* result = nullptr;
            if (!Gives(i)) {
                result = NewNone();
            } else if (service_ != Service::Decrypt) {
                result = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);  // hex digits: ASCII
                if (result != nullptr) {
                    std::memcpy(PyUnicode_DATA(result), bytes, size);
                }
            } else if (text) {
                result = options_.decoding->Decode(bytes, size);
                if (result == nullptr && MarkDecodeError(static_cast<Py_ssize_t>(i)) &&
                    options_.onError == OnError::None) {
                    PyErr_Clear();
                    result = NewNone();
                }
            } else {
                result = PyBytes_FromStringAndSize(bytes, static_cast<Py_ssize_t>(size));
            }
            if (result == nullptr) {
                break;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), result);
        }
        if (made == n_) {
            return list;
        }
        for (std::size_t j = 0; service_ == Service::Decrypt && j < made; ++j) {
            WipeIfOwned(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(j)));  // plain texts not handed out
        }
        Py_DECREF(list);  // the places not yet set are NULL, which it skips
        return nullptr;
    }

    Service service_;
    const char* name_;
    Key key_;
    BatchOptions options_;
    Scratch& s_;
    MissingValues missingValues_;
    std::vector<PyObject*> kept_;  // the long items read in place, held
    PyObject* packed_ = nullptr;   // or the Packed given
    char* copies_ = nullptr;
    std::size_t copied_ = 0;
    std::size_t copiesRoom_ = 0;
    PyObject* bytearray_ = nullptr;    // packed=True: the data, written by the core
    PyObject* offsetArray_ = nullptr;  // and the offsets
    std::vector<std::int64_t> missingOut_;  // and the indexes of the items that give None
    PackedItems packedItems_;
    std::vector<std::unique_ptr<Bytes>> held_;  // long items read through a buffer view or a copy
    std::unique_ptr<Bytes> spare_;              // the short ones', in turn
    std::size_t n_ = 0;
    Item* items_ = nullptr;
    char* missing_ = nullptr;
    char* out_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t* outOffsets_ = nullptr;
    zorvane_status* statuses_ = nullptr;
    std::size_t textsUsed_ = 0;
    std::size_t outUsed_ = 0;
    bool scratchOut_ = false;  // the results in the thread's buffer, not in a Packed's
    bool interrupted_ = false;             // a signal handler raised
    std::size_t bad_ = SIZE_MAX;           // the first bad item, with OnError::Raise
    zorvane_status callStatus_ = ZORVANE_OK;  // a failure of a whole core call
};

}  // namespace

PyObject* Many(Service service, PyObject* items, const char* name, const Key& key,
               const BatchOptions& options) noexcept {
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
        const ScratchLease scratch;
        Batch batch(service, name, batchKey, options, *scratch);
        if (!batch.Take(items) || !batch.Prepare() || !batch.Compute()) {
            return nullptr;  // a TypeError, or what a signal handler raised (KeyboardInterrupt)
        }
        return batch.Finish();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace zorvane::python

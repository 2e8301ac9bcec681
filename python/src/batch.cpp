// Batch calls: one service over every item of an iterable. With the lock held
// the items are taken into a new list, the one that is returned (so that no
// other thread can drop one meanwhile), and the result objects that can be
// made before the computation are put in their items' places. Then the whole
// computation runs without the lock, reading the items in place. Last, with
// the lock again, the list is completed: the short decrypted texts made from
// the plain buffer into their items' places (bytes, or str in the encoding
// asked for), None for the bad items (or the first one raised), the cuts
// that need a new object. Batches with packed=True, and batches whose items
// are a Packed, go through packed.cpp instead.
//
// Beyond its list and results, a batch holds the plain buffer of the short
// items to decrypt, a pointer to each item whose result was made before, and
// a few fixed buffers: where measured, a fresh page of memory cost more than
// deciphering a hundred short texts.
//
// Decryption deciphers the short items together, many of them in one block
// call, which takes the paths that work on many blocks at once (several times
// faster than a call per item): their whole blocks are gathered into one
// buffer and deciphered into the plain buffer, from which each item's bytes
// object is made at the end, of its size, and which is then wiped. Longer
// items, and the other services' results, are written by the core straight
// into their result objects, made before.
#include <algorithm>
#include <bit>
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
// Plain bytes deciphered in one block call: 4096 blocks, their hex kept off
// the large-allocation path.
constexpr std::size_t kGatheredMax = 32 * 1024;

// The objects of a batch lie all over memory: the one kAhead items on is
// fetched while this one is worked on.
constexpr Py_ssize_t kAhead = 16;
void Prefetch(PyObject* list, Py_ssize_t i) noexcept {
    if (i < PyList_GET_SIZE(list)) {
        const char* object = reinterpret_cast<const char*>(PyList_GET_ITEM(list, i));
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);  // where a short text's bytes end
    }
}

PyObject* NewNone() {
    Py_INCREF(Py_None);
    return Py_None;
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

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

class Batch {
public:
    Batch(Service service, const char* name, const Key& key, const BatchOptions& options) noexcept
        : service_(service), name_(name), key_(key), onError_(options.onError), decoding_(options.decoding) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        if (list_ != nullptr) {  // not handed out: the plain texts written are wiped first
            for (std::size_t i = 0; service_ == Service::Decrypt && i < reached_; ++i) {
                PyObject* result = Slot(i);
                if (result != nullptr && result != Py_None && (!short_[i] || i < replaced_)) {
                    WipeIfOwned(result);
                }
            }
            Py_DECREF(list_);
        }
        Py_XDECREF(undecoded_[0]);
        Py_XDECREF(undecoded_[1]);
        Py_XDECREF(undecoded_[2]);
        for (PyObject* item : kept_) {
            Py_DECREF(item);
        }
    }

    // The items, and the result objects made before the computation; false
    // with an exception set.
    bool Take(PyObject* iterable) {
        list_ = PySequence_List(iterable);
        if (list_ == nullptr) {
            return false;
        }
        const std::size_t n = Size();
        const bool decrypt = service_ == Service::Decrypt;
        if (decrypt) {
            short_.assign(n, false);
        } else {
            kept_.reserve(n);  // every item but the missing ones
        }
        for (std::size_t i = 0; i < n; ++i) {
            Prefetch(list_, static_cast<Py_ssize_t>(i) + kAhead);
            PyObject* value = Slot(i);
            Input in;
            bool inPlace = true;
            if (PyBytes_Check(value)) {  // the common cases first, read in place
                in = InPlace(value);
            } else if (decrypt && OneByteStr(value)) {
                in = InPlace(value);
            } else if (const int missing = missing_.Is(value); missing != 0) {
                if (missing < 0) {
                    return false;
                }
                SetSlot(i, NewNone());
                Py_DECREF(value);
                continue;
            } else {
                auto bytes = std::make_unique<Bytes>();
                if (!bytes->Take(value, name_, decrypt, static_cast<Py_ssize_t>(i))) {
                    return false;
                }
                in = {bytes->Data(), bytes->Size()};
                held_.emplace_back(i, std::move(bytes));
                inPlace = false;
            }
            const std::size_t body = WholeBlocks(in.size);
            if (decrypt && inPlace && body > 0 && body / 2 <= kGatheredItemMax) {
                short_[i] = true;  // it stays in its place until its text is made
                plainSize_ += body / 2;
                continue;
            }
            std::size_t capacity = 0;
            PyObject* result = NewResult(service_, in.size, capacity);
            if (result == nullptr) {
                return false;
            }
            // The item's reference moves to kept_; a held item's bytes are
            // its holder's (a buffer view holds the object, or a copy).
            SetSlot(i, result);
            if (!inPlace) {
                Py_DECREF(value);
                continue;
            }
            try {
                kept_.push_back(value);
            } catch (const std::bad_alloc&) {
                Py_DECREF(value);
                throw;
            }
        }
        return true;
    }

    // Every item, in order, without the lock. False when a signal handler
    // raised (the exception is set).
    bool Compute() {
        if (service_ == Service::Decrypt) {
            plain_ = std::make_unique<Plain>(plainSize_);
            hex_.reset(new char[2 * std::min(plainSize_, kGatheredMax) + 1]);
            gathered_.reserve(std::min(plainSize_, kGatheredMax) / 8 + 1);
        }
        Unlocked unlocked;
        std::size_t nextKept = 0, nextHeld = 0;
        const std::size_t n = Size();
        for (std::size_t i = 0; i < n && !Stopped(); ++i) {
            Prefetch(list_, static_cast<Py_ssize_t>(i) + kAhead);
            reached_ = i + 1;
            PyObject* slot = Slot(i);
            if (service_ == Service::Decrypt && short_[i]) {
                DecryptShort(i, InPlace(slot), unlocked);
                continue;
            }
            if (slot == Py_None) {
                continue;  // a missing item
            }
            // The item of a result made before: held, or kept in order.
            const bool held = nextHeld < held_.size() && held_[nextHeld].first == i;
            const Input in = held ? Input{held_[nextHeld].second->Data(), held_[nextHeld].second->Size()}
                                  : InPlace(kept_[nextKept]);
            nextHeld += held;
            nextKept += !held;
            if (service_ == Service::Decrypt) {
                DecryptOwn(i, in, slot, unlocked);
                continue;
            }
            zorvane_status status = ZORVANE_OK;
            std::size_t written = 0;
            if (!python::Compute(service_, in.data, in.size, key_, ResultData(service_, slot),
                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot)), written, status,
                                 &unlocked)) {
                interrupted_ = true;
            } else if (status != ZORVANE_OK) {
                Fail(i, in, status);
            } else {
                Count(unlocked, in.size + kItemCost);
            }
        }
        if (!Stopped()) {
            Flush(unlocked);
        }
        return !interrupted_;
    }

    // The list, or the report of the first bad item with OnError::Raise
    // (a bad cipher text, or with an encoding a plain text that does not
    // decode).
    PyObject* Finish() {
        if (bad_ >= 0) {
            return RaiseStatus(badStatus_, badInput_.data, badInput_.size, bad_);
        }
        const bool text = decoding_ != nullptr && decoding_->Text();
        std::sort(pending_.begin(), pending_.end());
        auto next = pending_.cbegin();
        const std::size_t n = plainSize_ > 0 ? Size() : 0;  // with no short item, only what is pending
        std::size_t limit = Size();  // a short item that did not decode, to raise
        std::size_t plainAt = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!short_[i]) {
                continue;
            }
            Prefetch(list_, static_cast<Py_ssize_t>(i) + kAhead);
            PyObject* item = Slot(i);
            const std::size_t size = WholeBlocks(InPlace(item).size) / 2;
            const char* plain = plain_->Get() + plainAt;
            plainAt += size;
            PyObject* result = nullptr;
            while (next != pending_.cend() && next->first < i) {
                if (!Complete(*next++)) {
                    return nullptr;
                }
            }
            if (next != pending_.cend() && next->first == i) {  // a bad item
                ++next;
                result = NewNone();
            } else {
                const std::size_t kept = Trimmed(plain, size);
                result = text ? decoding_->Decode(plain, kept)
                              : PyBytes_FromStringAndSize(kept > 0 ? plain : nullptr, static_cast<Py_ssize_t>(kept));
                if (result == nullptr && !Undecoded(i, result)) {
                    if (PyErr_Occurred()) {
                        return nullptr;
                    }
                    limit = i;  // raised once the earlier items are known to decode
                    break;
                }
            }
            SetSlot(i, result);
            replaced_ = i + 1;
            Py_DECREF(item);
        }
        while (next != pending_.cend() && next->first < limit) {
            if (!Complete(*next++)) {
                return nullptr;
            }
        }
        // The texts that were not short, in their objects, decoded in order.
        for (std::size_t i = 0; text && i < limit; ++i) {
            PyObject* plain = Slot(i);
            if (short_[i] || !PyBytes_Check(plain)) {
                continue;
            }
            PyObject* result =
                decoding_->Decode(PyBytes_AS_STRING(plain), static_cast<std::size_t>(PyBytes_GET_SIZE(plain)));
            if (result == nullptr && !Undecoded(i, result)) {
                return PyErr_Occurred() ? nullptr : RaiseUndecoded();  // before the short one kept, if any
            }
            WipeIfOwned(plain);
            Py_DECREF(plain);
            SetSlot(i, result);
        }
        if (limit < Size()) {
            return RaiseUndecoded();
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

    // The bytes of a bytes object or a one-byte str, read without the lock
    // too: they do not change, nor does what kind of object they are.
    static Input InPlace(PyObject* value) noexcept {
        if (PyBytes_Check(value)) {
            return {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
        }
        return {static_cast<const char*>(PyUnicode_DATA(value)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
    }

    std::size_t Size() const noexcept { return static_cast<std::size_t>(PyList_GET_SIZE(list_)); }
    PyObject* Slot(std::size_t i) const noexcept { return PyList_GET_ITEM(list_, static_cast<Py_ssize_t>(i)); }
    void SetSlot(std::size_t i, PyObject* value) noexcept {
        PyList_SET_ITEM(list_, static_cast<Py_ssize_t>(i), value);
    }
    bool Stopped() const noexcept { return interrupted_ || bad_ >= 0; }

    // A text that did not decode (the exception set): None for it with
    // OnError::None; with OnError::Raise its report is kept (false, no
    // exception set). False with the exception still set for any other.
    bool Undecoded(std::size_t i, PyObject*& result) {
        if (!MarkDecodeError(static_cast<Py_ssize_t>(i))) {
            return false;
        }
        if (onError_ == OnError::None) {
            PyErr_Clear();
            result = NewNone();
            return true;
        }
        Py_XDECREF(undecoded_[0]);
        Py_XDECREF(undecoded_[1]);
        Py_XDECREF(undecoded_[2]);
        PyErr_Fetch(&undecoded_[0], &undecoded_[1], &undecoded_[2]);
        return false;
    }
    PyObject* RaiseUndecoded() {
        PyErr_Restore(undecoded_[0], undecoded_[1], undecoded_[2]);
        undecoded_[0] = undecoded_[1] = undecoded_[2] = nullptr;
        return nullptr;
    }

    // Marks item i bad: with OnError::Raise the work stops there.
    void Fail(std::size_t i, const Input& in, zorvane_status status) {
        if (onError_ == OnError::Raise) {
            bad_ = static_cast<Py_ssize_t>(i);
            badStatus_ = status;
            badInput_ = in;
            return;
        }
        pending_.emplace_back(i, kFailed);
    }

    void Count(Unlocked& unlocked, std::size_t work) noexcept {
        if (!unlocked.Done(work)) {
            interrupted_ = true;
        }
    }

    // A result made before, in the list: None for a bad item, or a decrypted
    // text of the size written. False with MemoryError set.
    bool Complete(const std::pair<std::size_t, std::size_t>& pending) {
        const auto [i, size] = pending;
        PyObject* result = Slot(i);
        if (size == kFailed) {
            DiscardResult(service_, result);
            result = NewNone();
        } else {
            result = FinishResult(service_, result, size);
        }
        SetSlot(i, result);
        return result != nullptr;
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

    void DecryptShort(std::size_t i, const Input& in, Unlocked& unlocked) {
        const std::size_t body = WholeBlocks(in.size);
        if (const zorvane_status rest = CheckRest(in, body); rest != ZORVANE_OK) {
            // What was gathered before it goes first: it may hold a bad item
            // too, and it ends where this item's place begins.
            if (Flush(unlocked)) {
                plainAt_ += body / 2;  // every short item has its place, a bad one too
                Fail(i, in, rest);
            }
            return;
        }
        if (gatheredPlain_ + body / 2 > kGatheredMax && !Flush(unlocked)) {
            return;
        }
        CopyBlocks(hex_.get() + 2 * gatheredPlain_, in.data, body);
        gathered_.push_back(i);
        gatheredPlain_ += body / 2;
    }

    // An item whose result object was made before: the empty text, or a long
    // one on its own, straight into its result object, in order.
    void DecryptOwn(std::size_t i, const Input& in, PyObject* result, Unlocked& unlocked) {
        const std::size_t body = WholeBlocks(in.size);
        const zorvane_status rest = CheckRest(in, body);
        if (rest != ZORVANE_OK || body > 0) {
            if (!Flush(unlocked)) {
                return;
            }
        }
        if (rest != ZORVANE_OK) {
            Fail(i, in, rest);
            return;
        }
        if (body == 0) {
            Count(unlocked, kItemCost);
            return;
        }
        zorvane_status status = ZORVANE_OK;
        std::size_t written = 0;
        const auto capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(result));
        if (!python::Compute(service_, in.data, in.size, key_, PyBytes_AS_STRING(result), capacity, written, status,
                             &unlocked)) {
            interrupted_ = true;
        } else if (status != ZORVANE_OK) {
            Fail(i, in, status);
        } else {
            if (FitsInPlace(capacity, written)) {
                CutInPlace(result, written);
            } else if (written != capacity) {
                pending_.emplace_back(i, written);
            }
            Count(unlocked, in.size + kItemCost);
        }
    }

    // Deciphers the gathered blocks into their place in the plain buffer. A
    // bad pair among them makes each item go on its own, for its own status
    // (the block call has wiped what it wrote). False when the work stops.
    bool Flush(Unlocked& unlocked) {
        if (gathered_.empty()) {
            return true;
        }
        std::size_t written = 0;
        char* plain = plain_->Get() + plainAt_;
        if (zorvane_cipher_decrypt_hex_blocks(key_.cipher, hex_.get(), 2 * gatheredPlain_, plain, gatheredPlain_,
                                              &written) != ZORVANE_OK) {
            for (const std::size_t i : gathered_) {
                const Input in = InPlace(Slot(i));
                const std::size_t body = WholeBlocks(in.size);
                const zorvane_status own =
                    zorvane_cipher_decrypt_hex_blocks(key_.cipher, in.data, body, plain, body / 2, &written);
                plain += body / 2;
                if (own != ZORVANE_OK) {
                    Fail(i, in, own);
                    if (Stopped()) {
                        break;
                    }
                }
            }
        }
        const std::size_t work = 2 * gatheredPlain_ + gathered_.size() * kItemCost;
        plainAt_ += gatheredPlain_;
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
    const Decoding* decoding_;  // decryption: nullptr or bytes for bytes
    MissingValues missing_;
    PyObject* undecoded_[3] = {};  // the report of a text that did not decode, to raise
    // Each item's place: the item, then its result. The list is handed out
    // by Finish.
    PyObject* list_ = nullptr;
    // Decryption: the short items, deciphered into the plain buffer, whose
    // places hold the item itself until Finish (before replaced_, the text).
    std::vector<bool> short_;
    std::size_t replaced_ = 0;
    // The items whose places hold a result made before: those read in
    // place, in order, and those read through a view or a copy, with their
    // index, in order.
    std::vector<PyObject*> kept_;
    std::vector<std::pair<std::size_t, std::unique_ptr<Bytes>>> held_;
    // The results made before that Finish completes, with the size written
    // (kFailed: None), and the bad short items.
    std::vector<std::pair<std::size_t, std::size_t>> pending_;
    std::size_t reached_ = 0;  // items from here on have no plain text written yet
    bool interrupted_ = false;  // a signal handler raised
    Py_ssize_t bad_ = -1;
    zorvane_status badStatus_ = ZORVANE_OK;
    Input badInput_;
    // Decryption: the plain buffer of the short items, in their order; the
    // hex of those gathered for the next block call, and where it goes.
    std::size_t plainSize_ = 0;
    std::unique_ptr<Plain> plain_;
    std::unique_ptr<char[]> hex_;
    std::size_t plainAt_ = 0;
    std::size_t gatheredPlain_ = 0;
    std::vector<std::size_t> gathered_;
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
        if (options.packed || IsPacked(items)) {
            return ManyInOneBuffer(service, items, name, batchKey, options);
        }
        Batch batch(service, name, batchKey, options);
        if (!batch.Take(items) || !batch.Compute()) {
            return nullptr;  // a TypeError, or what a signal handler raised (KeyboardInterrupt)
        }
        return batch.Finish();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace zorvane::python

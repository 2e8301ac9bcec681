// zorvane._zorvane: the text services for Python, a frame over the core API
// (<zorvane/core.h>) in plain CPython.
//
// Every byte of a text or key counts, zero bytes included, and a decrypted
// text comes back whole. Results are written by the core straight into the
// str or bytes object that is returned. Calls on large inputs run without the
// interpreter lock, in chunks, and take it back between chunks so that a
// signal (Ctrl-C) stops them promptly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <zorvane/core.h>

namespace zorvane::python {

// From this input size on a call runs without the interpreter lock; for less,
// releasing and taking it back costs more than the call.
inline constexpr std::size_t kReleaseLockFrom = 64 * 1024;
// Bytes of input between two looks for signals (a few milliseconds of work).
inline constexpr std::size_t kChunk = 1 << 20;

// ---- errors.cpp: zorvane.Error and zorvane.ErrorKind

// Creates both and adds them to the module; false with an exception set.
bool AddErrors(PyObject* module);
// Raises the report of a failed core call and returns nullptr: zorvane.Error
// with the core's message, its kind and, for bad hex, the 1-based position of
// the first byte that is no digit in `hex`; `index` is that of the item of a
// batch (or -1). Out of memory is a MemoryError with the core's message.
PyObject* RaiseStatus(zorvane_status status, const char* hex, std::size_t hexSize, Py_ssize_t index);
// The UserWarning for a key whose bytes after the eighth do not count (the
// key is not shown); false when the warning was turned into an exception.
bool WarnLongKey(std::size_t keySize);

// ---- arguments.cpp

// The bytes of one argument, read in place while this object lives: a bytes
// object directly, anything else through the buffer protocol (whose export
// keeps a bytearray from being resized meanwhile), which must give single
// bytes (format B, b or c) in one dimension: another buffer, a NumPy float
// for instance, is refused, not read as its raw bytes. A hex text may also
// be a str, one character to one byte: the characters up to U+00FF as their
// Latin-1 byte, any other as '?' (beyond ASCII none is a hex digit).
class Bytes {
public:
    Bytes() noexcept = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { Release(); }

    // False with TypeError (or BufferError) set for any other type. `name`
    // and `index` (>= 0 for an item of a batch) name the argument.
    bool Take(PyObject* value, const char* name, bool hex, Py_ssize_t index = -1) noexcept;
    void Release() noexcept;

    const char* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    Py_buffer view_{};
    bool held_ = false;
    char* copy_ = nullptr;
};

// The missing items of a batch, which give None: None, a float NaN of any
// type (float, numpy.floating) and pandas' NA and NaT. NumPy's and pandas'
// types are looked up once a batch, among the modules already loaded.
class MissingValues {
public:
    MissingValues() noexcept = default;
    MissingValues(const MissingValues&) = delete;
    MissingValues& operator=(const MissingValues&) = delete;
    ~MissingValues();
    // 1 for a missing value, 0 for any other, -1 with an exception set.
    int Is(PyObject* value) noexcept;

private:
    bool looked_ = false;
    PyObject* floating_ = nullptr;  // numpy.floating
    PyObject* na_ = nullptr;        // type(pandas.NA)
    PyObject* nat_ = nullptr;       // type(pandas.NaT)
};

// The `encoding` of a decrypted text: None gives bytes, a codec's name str.
class Decoding {
public:
    Decoding() noexcept = default;
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    ~Decoding() { Py_XDECREF(name_); }
    // False with TypeError or LookupError set (not a str, an unknown codec,
    // a codec that does not make str). Inline for the default, None: the
    // single calls are made millions of times.
    bool Take(PyObject* value) noexcept { return value == nullptr || value == Py_None || TakeCodec(value); }
    bool Text() const noexcept { return kind_ != Kind::Bytes; }
    // The bytes, or the str they decode to (UnicodeDecodeError set when
    // they do not); nullptr with an exception set.
    PyObject* Decode(const char* data, std::size_t size) const noexcept;

private:
    bool TakeCodec(PyObject* value) noexcept;
    enum class Kind { Bytes, Utf8, Latin1, Ascii, Other };
    Kind kind_ = Kind::Bytes;
    PyObject* name_ = nullptr;  // the codec's name, for Kind::Other
};
// A decrypted text (nullptr passes through) as asked: the bytes, or the str
// they decode to, the bytes wiped.
PyObject* Decoded(PyObject* plain, const Decoding& decoding) noexcept;
inline PyObject* AsDecoded(PyObject* plain, const Decoding& decoding) noexcept {
    return plain == nullptr || !decoding.Text() ? plain : Decoded(plain, decoding);
}
// With a UnicodeDecodeError set: puts the index of the batch item on it
// (index >= 0) and returns true; false for any other exception.
bool MarkDecodeError(Py_ssize_t index) noexcept;

// The truth of an optional argument (nullptr: false); false with an
// exception set.
bool TakeFlag(PyObject* value, bool& flag) noexcept;

// The arguments of a function called through the vectorcall protocol, by
// position or by name, into `given` (nullptr for an optional one not given);
// the first `required` of `names` must be given, and only the first
// `positional` may be given by position. False with TypeError set.
bool ParseArguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** given,
                    std::size_t positional = static_cast<std::size_t>(-1)) noexcept;

// What a batch gives for a bad item: raise zorvane.Error, or put None.
enum class OnError { Raise, None };
// The `errors` argument ("raise" or "none"; nullptr is the default, "raise").
bool TakeOnError(PyObject* value, OnError& onError) noexcept;

// ---- work.cpp: one service over one input

enum class Service { Md5, Encrypt, Decrypt };

// The key of a call: its bytes, or the round keys of a TextCipher.
struct Key {
    const char* bytes = nullptr;
    std::size_t size = 0;
    const zorvane_cipher* cipher = nullptr;
};

// Finds the thread that runs signal handlers; false with an exception set.
bool InitThreads();

// The interpreter lock, released over a computation. Between chunks of it,
// Done() takes the lock back briefly to let signal handlers run: on the main
// thread only, the one that runs them.
class Unlocked {
public:
    Unlocked() noexcept;
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() { Relock(); }

    // Counts `bytes` of work done; after a chunk's worth, looks for signals.
    // False when a handler raised (KeyboardInterrupt): the exception is set
    // and the lock is held from then on.
    bool Done(std::size_t bytes) noexcept;
    void Relock() noexcept;

private:
    PyThreadState* state_;
    bool mainThread_;
    std::size_t since_ = 0;
};

// The result object of `service` for an input of `size` bytes, of the size
// the core's size functions give (`capacity`); nullptr with MemoryError set.
PyObject* NewResult(Service service, std::size_t size, std::size_t& capacity) noexcept;
inline char* ResultData(Service service, PyObject* result) noexcept {
    return service == Service::Decrypt ? PyBytes_AS_STRING(result) : static_cast<char*>(PyUnicode_DATA(result));
}
// The result once the core has written `size` bytes of it (a decrypted text
// is cut to its size); nullptr with MemoryError set.
PyObject* FinishResult(Service service, PyObject* result, std::size_t size) noexcept;
// A decrypted text cut from `capacity` bytes to `size` stays in its object
// when the cut is at most kInPlaceCut bytes; a bigger cut copies it into an
// object of its size (never resized with realloc, which may move the plain
// text and free the old copy unwiped). CutInPlace needs no lock on a new
// object.
inline constexpr std::size_t kInPlaceCut = 256;
inline bool FitsInPlace(std::size_t capacity, std::size_t size) noexcept {
    return size > 0 && capacity - size <= kInPlaceCut;
}
inline void CutInPlace(PyObject* bytes, std::size_t size) noexcept {
    // Only this frame holds the new object: the cut bytes are zeros that
    // stay allocated with it.
    Py_SET_SIZE(bytes, static_cast<Py_ssize_t>(size));
    PyBytes_AS_STRING(bytes)[size] = '\0';
}
// Drops a result that is not handed out, wiping a plain text first.
void DiscardResult(Service service, PyObject* result) noexcept;
// Wipes the bytes or str `result` when nothing but its one holder refers to
// it (a shared object, such as the interpreter's one-byte objects, is left
// as it is), before that holder drops it.
void WipeIfOwned(PyObject* result) noexcept;

// Runs the core on one input into `out` (capacity from NewResult). With
// `unlocked` (the lock released), an input over kChunk goes in chunks with
// unlocked->Done between them; false when that stopped the work, and then
// nothing of a plain text is left in `out`.
bool Compute(Service service, const char* in, std::size_t size, const Key& key, char* out, std::size_t capacity,
             std::size_t& outSize, zorvane_status& status, Unlocked* unlocked) noexcept;

// A whole call with the lock held: new result, computation (unlocked and in
// chunks from kReleaseLockFrom on), the result or the raised report.
PyObject* Call(Service service, const Bytes& in, const Key& key) noexcept;

// ---- batch.cpp

// What a batch call was asked for, beyond its items and key.
struct BatchOptions {
    OnError onError = OnError::Raise;
    const Decoding* decoding = nullptr;  // decryption: bytes or str
    bool packed = false;                 // one buffer and offsets, no object per item
};

// Refuses packed=True with a text encoding (ValueError); false then.
bool CheckPackedDecoding(const BatchOptions& options) noexcept;

// The service over every item of an iterable, into a list: the missing
// values give None; a bad item raises zorvane.Error with its index, or gives
// None. The items' buffers are taken first, then the whole computation runs
// without the interpreter lock. With options.packed, a zorvane.Packed. The
// items may be a Packed.
PyObject* Many(Service service, PyObject* items, const char* name, const Key& key,
               const BatchOptions& options) noexcept;

// ---- packed.cpp

// The type zorvane.Packed, added to the module; false with an exception set.
bool AddPacked(PyObject* module);
// Whether the items are a zorvane.Packed.
bool IsPacked(PyObject* items) noexcept;

// The items of a Packed given to a batch call: slices of its data (read in
// place while this object lives, as a hex text or not) between its offsets,
// which rise within the data, and the indexes of its missing items. Hold
// takes its buffers with the lock; Check, which needs no lock, copies the
// offsets and checks the copy (another thread may write them meanwhile).
class Int64s;
class PackedItems {
public:
    PackedItems() noexcept;
    PackedItems(const PackedItems&) = delete;
    PackedItems& operator=(const PackedItems&) = delete;
    ~PackedItems();
    // With the lock; false with TypeError set.
    bool Hold(PyObject* packed, bool hex);
    // Without the lock; false for offsets or missing indexes that do not
    // fit, which Done then reports.
    bool Check();
    // With the lock, once Check is done: the buffers of the offsets and the
    // missing indexes let go; for a Check that failed, the ValueError set.
    void Done(bool refused) noexcept;
    std::size_t Count() const noexcept { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    const char* Data() const noexcept { return data_.Data(); }
    const std::size_t* Offsets() const noexcept { return offsets_.data(); }
    const std::vector<std::size_t>& Missing() const noexcept { return missing_; }

private:
    Bytes data_;
    std::unique_ptr<Int64s> offsetsGiven_;
    std::unique_ptr<Int64s> missingGiven_;
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> missing_;
    enum class Problem { None, NoOffsets, Offsets, Missing } problem_ = Problem::None;
    std::size_t problemAt_ = 0;
    long long problemValues_[2] = {0, 0};
};

// An array('q') of `count` zeros, and where its values are (while the
// array is not resized); nullptr with an exception set.
PyObject* NewInt64Array(std::size_t count, std::int64_t*& values);
// A new Packed of `data` (a bytearray) and `offsets` (an array('q')), both
// referred to anew, item i being data[offsets[i]:offsets[i + 1]], and the
// indexes of the missing items; nullptr with an exception set.
PyObject* NewPacked(PyObject* data, PyObject* offsets, const std::vector<std::int64_t>& missing);

// ---- md5_object.cpp

// The type zorvane.md5, added to the module; false with an exception set.
bool AddMd5(PyObject* module);

// ---- text_cipher.cpp

// The type zorvane.TextCipher, added to the module; false with an exception set.
bool AddTextCipher(PyObject* module);

}  // namespace zorvane::python

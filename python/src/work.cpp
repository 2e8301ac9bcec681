// One service over one input, written by the core straight into the result
// object. A large input goes in chunks through the core's streams (and the
// digest in parts), so that signals are seen between chunks.
#include <algorithm>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// The thread that runs signal handlers (InitThreads).
unsigned long mainThread = 0;

// The round keys a chunked call needs: the caller's, or built for the call
// and wiped at its end.
class Rounds {
public:
    explicit Rounds(const Key& key) noexcept
        : own_(key.cipher == nullptr ? zorvane_cipher_new(key.bytes, key.size) : nullptr),
          cipher_(key.cipher != nullptr ? key.cipher : own_) {}
    Rounds(const Rounds&) = delete;
    Rounds& operator=(const Rounds&) = delete;
    ~Rounds() { zorvane_cipher_free(own_); }
    const zorvane_cipher* Get() const noexcept { return cipher_; }

private:
    zorvane_cipher* own_;
    const zorvane_cipher* cipher_;
};

zorvane_status OneCall(Service service, const char* in, std::size_t size, const Key& key, char* out,
                       std::size_t capacity, std::size_t& outSize) noexcept {
    switch (service) {
        case Service::Md5:
            outSize = ZORVANE_MD5_HEX_SIZE;
            return zorvane_md5_hex(in, size, out);
        case Service::Encrypt:
            return key.cipher != nullptr
                       ? zorvane_cipher_encrypt_hex(key.cipher, in, size, out, capacity, &outSize)
                       : zorvane_encrypt_hex(in, size, key.bytes, key.size, out, capacity, &outSize);
        case Service::Decrypt:
            break;
    }
    return key.cipher != nullptr ? zorvane_cipher_decrypt_hex(key.cipher, in, size, out, capacity, &outSize)
                                 : zorvane_decrypt_hex(in, size, key.bytes, key.size, out, capacity, &outSize);
}

bool Md5InParts(const char* in, std::size_t size, char* out, Unlocked& unlocked) noexcept {
    zorvane_md5_state state;
    zorvane_md5_init(&state);
    for (std::size_t at = 0; at < size; at += kChunk) {
        const std::size_t part = std::min(kChunk, size - at);
        zorvane_md5_update(&state, in + at, part);
        if (!unlocked.Done(part)) {
            zorvane_wipe(&state, sizeof state);
            return false;
        }
    }
    zorvane_md5_final(&state, out);
    return true;
}

// The whole text through the core's stream, a chunk at a time: the stream
// keeps the last bytes back and refuses a last zero byte at its end.
bool EncryptInChunks(const char* in, std::size_t size, const zorvane_cipher* cipher, char* out,
                     std::size_t capacity, std::size_t& outSize, zorvane_status& status,
                     Unlocked& unlocked) noexcept {
    zorvane_encrypt_stream stream;
    status = zorvane_encrypt_stream_init(&stream, cipher);
    std::size_t done = 0;  // hex digits given out
    for (std::size_t at = 0; status == ZORVANE_OK && at < size; at += kChunk) {
        const std::size_t part = std::min(kChunk, size - at);
        std::size_t written = 0;
        status = zorvane_encrypt_stream_update(&stream, in + at, part, out + done, capacity - done, &written);
        done += written;
        if (status == ZORVANE_OK && !unlocked.Done(part)) {
            zorvane_wipe(&stream, sizeof stream);  // it holds plain bytes
            return false;
        }
    }
    std::size_t written = 0;
    if (status == ZORVANE_OK) {
        status = zorvane_encrypt_stream_final(&stream, out + done, capacity - done, &written);
    }
    outSize = status == ZORVANE_OK ? done + written : 0;
    return true;
}

// The whole hex text through the core's stream; its end says how many zero
// bytes at the end of what it gave out the text loses.
bool DecryptInChunks(const char* in, std::size_t size, const zorvane_cipher* cipher, char* out,
                     std::size_t capacity, std::size_t& outSize, zorvane_status& status,
                     Unlocked& unlocked) noexcept {
    zorvane_decrypt_stream stream;
    status = zorvane_decrypt_stream_init(&stream, cipher);
    std::size_t done = 0;  // plain bytes given out
    for (std::size_t at = 0; status == ZORVANE_OK && at < size; at += 2 * kChunk) {
        const std::size_t part = std::min(2 * kChunk, size - at);
        std::size_t written = 0;
        status = zorvane_decrypt_stream_update(&stream, in + at, part, out + done, capacity - done, &written);
        done += written;
        if (status == ZORVANE_OK && !unlocked.Done(part)) {
            zorvane_wipe(&stream, sizeof stream);
            zorvane_wipe(out, done);
            return false;
        }
    }
    unsigned long long zeros = 0;
    std::size_t written = 0;
    if (status == ZORVANE_OK) {
        status = zorvane_decrypt_stream_final(&stream, nullptr, 0, &written, &zeros);
    }
    if (status != ZORVANE_OK) {
        zorvane_wipe(out, done);  // the plain text of a refused text
        outSize = 0;
        return true;
    }
    outSize = done - static_cast<std::size_t>(zeros);
    return true;
}

}  // namespace

bool InitThreads() {
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* thread = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = thread ? PyObject_GetAttrString(thread, "ident") : nullptr;
    if (ident != nullptr) {
        mainThread = PyLong_AsUnsignedLong(ident);
    }
    Py_XDECREF(ident);
    Py_XDECREF(thread);
    Py_XDECREF(threading);
    return !PyErr_Occurred();
}

Unlocked::Unlocked() noexcept : state_(nullptr), mainThread_(PyThread_get_thread_ident() == mainThread) {
    state_ = PyEval_SaveThread();
}

bool Unlocked::Done(std::size_t bytes) noexcept {
    since_ += bytes;
    if (since_ < kChunk || state_ == nullptr) {
        return state_ != nullptr;
    }
    since_ = 0;
    if (!mainThread_) {
        return true;
    }
    PyEval_RestoreThread(state_);
    if (PyErr_CheckSignals() != 0) {
        state_ = nullptr;
        return false;
    }
    state_ = PyEval_SaveThread();
    return true;
}

void Unlocked::Relock() noexcept {
    if (state_ != nullptr) {
        PyEval_RestoreThread(state_);
        state_ = nullptr;
    }
}

PyObject* NewResult(Service service, std::size_t size, std::size_t& capacity) noexcept {
    switch (service) {
        case Service::Md5:
            capacity = ZORVANE_MD5_HEX_SIZE;
            break;
        case Service::Encrypt:
            capacity = zorvane_encrypted_size(size);  // a size too big: the core's call says so
            break;
        case Service::Decrypt:
            capacity = zorvane_decrypted_bound(size);  // half the size of a bytes-like text, at most
            return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    }
    if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {  // more than a str can hold
        return RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
    }
    return PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127);  // hex digits: ASCII
}

PyObject* FinishResult(Service service, PyObject* result, std::size_t size) noexcept {
    if (service != Service::Decrypt) {
        return result;  // hex digits: exactly as many as the size function gave
    }
    const auto capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(result));
    if (size == capacity) {
        return result;
    }
    char* plain = PyBytes_AS_STRING(result);
    if (size == 0) {
        Py_DECREF(result);  // nothing but zero bytes
        return PyBytes_FromStringAndSize(nullptr, 0);
    }
    if (FitsInPlace(capacity, size)) {
        CutInPlace(result, size);
        return result;
    }
    PyObject* exact = PyBytes_FromStringAndSize(plain, static_cast<Py_ssize_t>(size));
    zorvane_wipe(plain, size);
    Py_DECREF(result);
    return exact;
}

void DiscardResult(Service service, PyObject* result) noexcept {
    if (service == Service::Decrypt) {
        zorvane_wipe(PyBytes_AS_STRING(result), static_cast<std::size_t>(PyBytes_GET_SIZE(result)));
    }
    Py_DECREF(result);
}

void WipeIfOwned(PyObject* result) noexcept {
    if (result == nullptr || Py_REFCNT(result) != 1) {
        return;
    }
    if (PyBytes_Check(result)) {
        zorvane_wipe(PyBytes_AS_STRING(result), static_cast<std::size_t>(PyBytes_GET_SIZE(result)));
    } else if (PyUnicode_Check(result) && PyUnicode_IS_COMPACT(result) && !PyUnicode_CHECK_INTERNED(result)) {
        zorvane_wipe(PyUnicode_DATA(result),
                     static_cast<std::size_t>(PyUnicode_GET_LENGTH(result)) * PyUnicode_KIND(result));
    }
}

bool Compute(Service service, const char* in, std::size_t size, const Key& key, char* out, std::size_t capacity,
             std::size_t& outSize, zorvane_status& status, Unlocked* unlocked) noexcept {
    outSize = 0;
    if (unlocked == nullptr || size <= (service == Service::Decrypt ? 2 * kChunk : kChunk)) {
        status = OneCall(service, in, size, key, out, capacity, outSize);
        return true;
    }
    status = ZORVANE_OK;
    if (service == Service::Md5) {
        outSize = ZORVANE_MD5_HEX_SIZE;
        return Md5InParts(in, size, out, *unlocked);
    }
    const Rounds rounds(key);
    if (rounds.Get() == nullptr) {
        status = ZORVANE_OUT_OF_MEMORY;
        return true;
    }
    return service == Service::Encrypt
               ? EncryptInChunks(in, size, rounds.Get(), out, capacity, outSize, status, *unlocked)
               : DecryptInChunks(in, size, rounds.Get(), out, capacity, outSize, status, *unlocked);
}

PyObject* Call(Service service, const Bytes& in, const Key& key) noexcept {
    std::size_t capacity = 0;
    PyObject* result = NewResult(service, in.Size(), capacity);
    if (result == nullptr) {
        return nullptr;
    }
    std::size_t size = 0;
    zorvane_status status = ZORVANE_OK;
    bool done = true;
    char* out = ResultData(service, result);
    if (in.Size() < kReleaseLockFrom) {
        Compute(service, in.Data(), in.Size(), key, out, capacity, size, status, nullptr);
    } else {
        Unlocked unlocked;
        done = Compute(service, in.Data(), in.Size(), key, out, capacity, size, status, &unlocked);
    }
    if (!done || status != ZORVANE_OK) {
        Py_DECREF(result);  // Compute left no plain text in it
        return done ? RaiseStatus(status, in.Data(), in.Size(), -1) : nullptr;
    }
    return FinishResult(service, result, size);
}

}  // namespace zorvane::python

// zorvane.md5: a running MD5 digest with the methods of hashlib's objects,
// over the core's zorvane_md5_init/update/final. The state is the object's
// own memory, guarded by a lock of its own: a large update runs without the
// interpreter lock, so another thread may call the object meanwhile. Every
// call works on a copy of the state and stores it back only when done, so an
// update stopped by a signal leaves the digest as it was, and digest() does
// not end the object (zorvane_md5_final wipes only the copy).
#include <cstring>

#include "frame.hpp"

namespace zorvane::python {
namespace {

struct Md5Object {
    PyObject_HEAD
    zorvane_md5_state state;
    PyThread_type_lock lock;
};

Md5Object* Self(PyObject* self) { return reinterpret_cast<Md5Object*>(self); }

// The object's lock for the scope; taken without blocking while the
// interpreter lock is held, else waited for without it (a thread that holds
// the object's lock may need the interpreter lock to finish).
class Locked {
public:
    explicit Locked(Md5Object* object) noexcept : lock_(object->lock) {
        if (PyThread_acquire_lock(lock_, NOWAIT_LOCK) == 0) {
            Py_BEGIN_ALLOW_THREADS
            PyThread_acquire_lock(lock_, WAIT_LOCK);
            Py_END_ALLOW_THREADS
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { PyThread_release_lock(lock_); }

private:
    PyThread_type_lock lock_;
};

// Adds the bytes of `data`; false with an exception set (a wrong type, or
// what a signal handler raised during a large update).
bool Update(Md5Object* self, PyObject* data) {
    Bytes in;
    if (!in.Take(data, "data", false)) {
        return false;
    }
    const Locked locked(self);
    zorvane_md5_state state = self->state;
    bool done = true;
    if (in.Size() < kReleaseLockFrom) {
        zorvane_md5_update(&state, in.Data(), in.Size());
    } else {
        Unlocked unlocked;
        for (std::size_t at = 0; at < in.Size() && done; at += kChunk) {
            const std::size_t part = in.Size() - at < kChunk ? in.Size() - at : kChunk;
            zorvane_md5_update(&state, in.Data() + at, part);
            done = unlocked.Done(part);
        }
    }
    if (done) {
        std::memcpy(&self->state, &state, sizeof state);
    }
    zorvane_wipe(&state, sizeof state);
    return done;
}

PyObject* Md5New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"data", "usedforsecurity", nullptr};
    PyObject* data = nullptr;
    int usedForSecurity = 1;  // as hashlib takes it; MD5 here serves stored data, whatever it says
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$p:md5", const_cast<char**>(names), &data,
                                     &usedForSecurity)) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    zorvane_md5_init(&Self(self)->state);
    Self(self)->lock = PyThread_allocate_lock();
    if (Self(self)->lock == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    if (data != nullptr && !Update(Self(self), data)) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

void Md5Dealloc(PyObject* self) {
    zorvane_wipe(&Self(self)->state, sizeof Self(self)->state);
    if (Self(self)->lock != nullptr) {
        PyThread_free_lock(Self(self)->lock);
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* Md5Update(PyObject* self, PyObject* data) {
    if (!Update(Self(self), data)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The 32 hex digits of everything given so far; the object goes on.
void HexDigest(Md5Object* self, char out[ZORVANE_MD5_HEX_SIZE]) {
    const Locked locked(self);
    zorvane_md5_state state = self->state;
    zorvane_md5_final(&state, out);  // wipes the copy
}

PyObject* Md5HexDigest(PyObject* self, PyObject*) {
    char hex[ZORVANE_MD5_HEX_SIZE];
    HexDigest(Self(self), hex);
    return PyUnicode_DecodeASCII(hex, ZORVANE_MD5_HEX_SIZE, "strict");
}

int DigitValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

PyObject* Md5Digest(PyObject* self, PyObject*) {
    char hex[ZORVANE_MD5_HEX_SIZE];
    HexDigest(Self(self), hex);
    char digest[ZORVANE_MD5_HEX_SIZE / 2];
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        digest[i] = static_cast<char>(DigitValue(hex[2 * i]) << 4 | DigitValue(hex[2 * i + 1]));
    }
    return PyBytes_FromStringAndSize(digest, sizeof digest);
}

PyObject* Md5Copy(PyObject* self, PyObject*) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject* other = type->tp_alloc(type, 0);
    if (other == nullptr) {
        return nullptr;
    }
    Self(other)->lock = PyThread_allocate_lock();
    if (Self(other)->lock == nullptr) {
        Py_DECREF(other);
        return PyErr_NoMemory();
    }
    const Locked locked(Self(self));
    std::memcpy(&Self(other)->state, &Self(self)->state, sizeof Self(self)->state);
    return other;
}

PyObject* Md5Name(PyObject*, void*) { return PyUnicode_FromString("md5"); }
PyObject* Md5DigestSize(PyObject*, void*) { return PyLong_FromLong(16); }
PyObject* Md5BlockSize(PyObject*, void*) { return PyLong_FromLong(64); }

PyMethodDef kMethods[] = {
    {"update", Md5Update, METH_O,
     "update($self, data, /)\n--\n\nAdds the bytes of data (bytes-like, as the text of md5_print_string). "
     "From 64 KiB on it runs without the interpreter lock; a signal that stops it leaves the digest as it "
     "was."},
    {"digest", Md5Digest, METH_NOARGS, "digest($self, /)\n--\n\nThe 16 bytes of the digest of the data so far."},
    {"hexdigest", Md5HexDigest, METH_NOARGS,
     "hexdigest($self, /)\n--\n\nThe digest of the data so far as 32 lowercase hex digits, as md5_print_string "
     "gives it for the data joined."},
    {"copy", Md5Copy, METH_NOARGS, "copy($self, /)\n--\n\nA new object with this one's state."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"name", Md5Name, nullptr, "'md5'", nullptr},
    {"digest_size", Md5DigestSize, nullptr, "16: bytes of the digest", nullptr},
    {"block_size", Md5BlockSize, nullptr, "64: bytes of MD5's block", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&Md5New)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&Md5Dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(
                    "md5(data=b'', *, usedforsecurity=True)\n--\n\n"
                    "A running MD5 digest (RFC 1321), with the methods of hashlib's objects: update(), "
                    "digest(), hexdigest(), copy(), and name, digest_size and block_size. The data are "
                    "bytes-like; the state is wiped when the object goes. One object may be used by "
                    "several threads. usedforsecurity is taken as hashlib takes it and changes nothing.")},
    {0, nullptr},
};

PyType_Spec kSpec = {"zorvane.md5", sizeof(Md5Object), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

bool AddMd5(PyObject* module) {
    PyObject* type = PyType_FromSpec(&kSpec);
    if (type == nullptr) {
        return false;
    }
    if (PyModule_AddObject(module, "md5", type) != 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace zorvane::python

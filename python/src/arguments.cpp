// Arguments: bytes-like texts and keys, hex texts that may be str, and the
// argument parsing of the vectorcall functions. The text services are called
// once per record, often millions of times: this costs a fraction of the
// general argument parsers.
#include <cstring>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// "text" or "texts[3]" in a message.
PyObject* ArgumentName(const char* name, Py_ssize_t index) {
    return index < 0 ? PyUnicode_FromString(name) : PyUnicode_FromFormat("%s[%zd]", name, index);
}

bool Refuse(PyObject* value, const char* name, Py_ssize_t index) {
    PyObject* shown = ArgumentName(name, index);
    if (shown == nullptr) {
        return false;
    }
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError,
                     "%U must be bytes, not str: encode it first (for instance %U.encode()); no character set "
                     "is applied",
                     shown, shown);
    } else {
        PyErr_Format(PyExc_TypeError, "%U must be bytes, bytearray or memoryview, not %s", shown,
                     Py_TYPE(value)->tp_name);
    }
    Py_DECREF(shown);
    return false;
}

}  // namespace

bool Bytes::Take(PyObject* value, const char* name, bool hex, Py_ssize_t index) noexcept {
    Release();
    if (PyBytes_Check(value)) {
        data_ = PyBytes_AS_STRING(value);
        size_ = static_cast<std::size_t>(PyBytes_GET_SIZE(value));
        return true;
    }
    if (hex && PyUnicode_Check(value)) {
#if PY_VERSION_HEX < 0x030C0000
        if (PyUnicode_READY(value) != 0) {
            return false;
        }
#endif
        const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
        const int kind = PyUnicode_KIND(value);
        const void* characters = PyUnicode_DATA(value);
        size_ = static_cast<std::size_t>(length);
        if (kind == PyUnicode_1BYTE_KIND) {  // ASCII or Latin-1: one byte per character already
            data_ = static_cast<const char*>(characters);
            return true;
        }
        copy_ = static_cast<char*>(PyMem_Malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
        if (copy_ == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        for (Py_ssize_t i = 0; i < length; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, characters, i);
            copy_[i] = c <= 0xFF ? static_cast<char>(c) : '?';
        }
        data_ = copy_;
        return true;
    }
    if (PyUnicode_Check(value) || !PyObject_CheckBuffer(value)) {
        return Refuse(value, name, index);
    }
    if (PyObject_GetBuffer(value, &view_, PyBUF_SIMPLE) != 0) {
        return false;  // a memoryview that is not contiguous, for instance
    }
    held_ = true;
    data_ = static_cast<const char*>(view_.buf);
    size_ = static_cast<std::size_t>(view_.len);
    return true;
}

void Bytes::Release() noexcept {
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
    PyMem_Free(copy_);
    copy_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

bool ParseArguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** given) noexcept {
    if (nargs > static_cast<Py_ssize_t>(count)) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", function, count, nargs);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        given[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
    }
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < keywords; ++j) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, j);
        std::size_t i = 0;
        while (i < count && PyUnicode_CompareWithASCIIString(name, names[i]) != 0) {
            ++i;
        }
        if (i == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
            return false;
        }
        if (given[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[i]);
            return false;
        }
        given[i] = args[nargs + j];
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (given[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[i]);
            return false;
        }
    }
    return true;
}

bool TakeOnError(PyObject* value, OnError& onError) noexcept {
    onError = OnError::Raise;
    if (value == nullptr) {
        return true;
    }
    if (PyUnicode_Check(value)) {
        if (PyUnicode_CompareWithASCIIString(value, "raise") == 0) {
            return true;
        }
        if (PyUnicode_CompareWithASCIIString(value, "none") == 0) {
            onError = OnError::None;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "errors must be 'raise' or 'none', not %R", value);
    return false;
}

}  // namespace zorvane::python

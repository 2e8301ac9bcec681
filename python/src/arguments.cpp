// Arguments: bytes-like texts and keys, hex texts that may be str, the
// missing values of a batch, the encodings of decrypted texts, and the
// argument parsing of the vectorcall functions. The text services are called
// once per record, often millions of times: this costs a fraction of the
// general argument parsers.
#include <cmath>
#include <cstring>

#include "frame.hpp"

namespace zorvane::python {
namespace {

// "text" or "texts[3]" in a message.
PyObject* ArgumentName(const char* name, Py_ssize_t index) {
    return index < 0 ? PyUnicode_FromString(name) : PyUnicode_FromFormat("%s[%zd]", name, index);
}

// Every type an argument may be, for the messages that refuse one.
const char* Accepted(bool hex) {
    return hex ? "str, bytes, bytearray, or a memoryview or other buffer of bytes (format 'B', 'b' or 'c', "
                 "one dimension)"
               : "bytes, bytearray, or a memoryview or other buffer of bytes (format 'B', 'b' or 'c', one "
                 "dimension)";
}
// An item of a batch may also be missing.
const char* AcceptedMissing(Py_ssize_t index) {
    return index < 0 ? "" : "; or None, a float NaN, pandas.NA or pandas.NaT for a missing item";
}

bool Refuse(PyObject* value, const char* name, bool hex, Py_ssize_t index, const Py_buffer* view) {
    PyObject* shown = ArgumentName(name, index);
    if (shown == nullptr) {
        return false;
    }
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError,
                     "%U must be %s%s, not str: encode it first (for instance %U.encode()); no character set "
                     "is applied",
                     shown, Accepted(hex), AcceptedMissing(index), shown);
    } else if (view != nullptr) {
        PyErr_Format(PyExc_TypeError, "%U must be %s%s, not %s (a %d-dimensional buffer of format '%s')", shown,
                     Accepted(hex), AcceptedMissing(index), Py_TYPE(value)->tp_name, view->ndim,
                     view->format != nullptr ? view->format : "B");
    } else {
        PyErr_Format(PyExc_TypeError, "%U must be %s%s, not %s", shown, Accepted(hex), AcceptedMissing(index),
                     Py_TYPE(value)->tp_name);
    }
    Py_DECREF(shown);
    return false;
}

// A buffer of single bytes: format B, b or c (a byte-order mark before it
// changes nothing for one byte), or none, which means B.
bool ByteFormat(const Py_buffer& view) {
    if (view.itemsize != 1 || view.ndim != 1) {
        return false;
    }
    const char* format = view.format;
    if (format == nullptr) {
        return true;
    }
    if (format[0] != '\0' && std::strchr("@=<>!", format[0]) != nullptr) {
        ++format;
    }
    return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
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
        return Refuse(value, name, hex, index, nullptr);
    }
    // With its format and shape, so that a buffer of other items (a NumPy
    // scalar, an array of floats) is refused rather than read as raw bytes.
    if (PyObject_GetBuffer(value, &view_, PyBUF_FULL_RO) != 0) {
        return false;
    }
    if (!ByteFormat(view_)) {
        Refuse(value, name, hex, index, &view_);
        PyBuffer_Release(&view_);
        return false;
    }
    if (!PyBuffer_IsContiguous(&view_, 'C')) {
        PyBuffer_Release(&view_);
        PyObject* shown = ArgumentName(name, index);
        if (shown != nullptr) {
            PyErr_Format(PyExc_BufferError, "%U: the buffer is not contiguous (copy it first, with bytes())", shown);
            Py_DECREF(shown);
        }
        return false;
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

MissingValues::~MissingValues() {
    Py_XDECREF(floating_);
    Py_XDECREF(na_);
    Py_XDECREF(nat_);
}

namespace {

// An attribute of a module that is loaded already, or nullptr (no error).
PyObject* LoadedAttribute(const char* module, const char* name) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* loaded = modules != nullptr ? PyDict_GetItemString(modules, module) : nullptr;
    if (loaded == nullptr || loaded == Py_None) {
        return nullptr;
    }
    PyObject* attribute = PyObject_GetAttrString(loaded, name);
    if (attribute == nullptr) {
        PyErr_Clear();  // a module of that name that is not the one meant
    }
    return attribute;
}

}  // namespace

int MissingValues::Is(PyObject* value) noexcept {
    if (value == Py_None) {
        return 1;
    }
    if (PyFloat_Check(value)) {  // float and numpy.float64
        return std::isnan(PyFloat_AS_DOUBLE(value)) ? 1 : 0;
    }
    if (!looked_) {
        // Only what is loaded already: a batch never imports NumPy or pandas.
        looked_ = true;
        floating_ = LoadedAttribute("numpy", "floating");
        if (PyObject* na = LoadedAttribute("pandas", "NA")) {
            na_ = reinterpret_cast<PyObject*>(Py_TYPE(na));
            Py_INCREF(na_);
            Py_DECREF(na);
        }
        if (PyObject* nat = LoadedAttribute("pandas", "NaT")) {
            nat_ = reinterpret_cast<PyObject*>(Py_TYPE(nat));
            Py_INCREF(nat_);
            Py_DECREF(nat);
        }
    }
    if ((na_ != nullptr && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(na_))) ||
        (nat_ != nullptr && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(nat_)))) {
        return 1;
    }
    if (floating_ == nullptr || !PyType_Check(floating_)) {
        return 0;
    }
    const int floating = PyObject_IsInstance(value, floating_);
    if (floating <= 0) {
        return floating;
    }
    // float32, float16, longdouble: NaN stays NaN as a double.
    PyObject* asDouble = PyNumber_Float(value);
    if (asDouble == nullptr) {
        return -1;
    }
    const bool nan = std::isnan(PyFloat_AS_DOUBLE(asDouble));
    Py_DECREF(asDouble);
    return nan ? 1 : 0;
}

bool ParseArguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** given,
                    std::size_t positional) noexcept {
    positional = positional < count ? positional : count;
    if (nargs > static_cast<Py_ssize_t>(positional)) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", function,
                     positional, nargs);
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

bool Decoding::TakeCodec(PyObject* value) noexcept {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "encoding must be None (bytes) or the name of a codec (str), not %s",
                     Py_TYPE(value)->tp_name);
        return false;
    }
    // The usual spellings without a codec lookup; any other through it once
    // a call, which also refuses a codec that does not make str.
    static const struct {
        const char* name;
        Kind kind;
    } kFast[] = {{"utf-8", Kind::Utf8},      {"utf8", Kind::Utf8},   {"UTF-8", Kind::Utf8},
                 {"latin-1", Kind::Latin1},  {"latin1", Kind::Latin1}, {"iso-8859-1", Kind::Latin1},
                 {"ascii", Kind::Ascii}};
    for (const auto& fast : kFast) {
        if (PyUnicode_CompareWithASCIIString(value, fast.name) == 0) {
            kind_ = fast.kind;
            return true;
        }
    }
    PyObject* codecs = PyImport_ImportModule("codecs");
    PyObject* info = codecs != nullptr ? PyObject_CallMethod(codecs, "lookup", "O", value) : nullptr;
    Py_XDECREF(codecs);
    if (info == nullptr) {
        return false;  // LookupError: unknown encoding
    }
    PyObject* text = PyObject_GetAttrString(info, "_is_text_encoding");
    const int isText = text != nullptr ? PyObject_IsTrue(text) : (PyErr_Clear(), 1);
    Py_XDECREF(text);
    PyObject* name = PyObject_GetAttrString(info, "name");
    Py_DECREF(info);
    if (isText < 0 || name == nullptr || !PyUnicode_Check(name)) {
        Py_XDECREF(name);
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_LookupError, "the codec has no name");
        }
        return false;
    }
    if (isText == 0) {
        PyErr_Format(PyExc_LookupError, "'%U' is not a text encoding; decode the bytes with codecs.decode()", value);
        Py_DECREF(name);
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(name, "utf-8") == 0) {
        kind_ = Kind::Utf8;
    } else if (PyUnicode_CompareWithASCIIString(name, "iso8859-1") == 0) {
        kind_ = Kind::Latin1;
    } else if (PyUnicode_CompareWithASCIIString(name, "ascii") == 0) {
        kind_ = Kind::Ascii;
    } else {
        kind_ = Kind::Other;
        Py_XDECREF(name_);
        name_ = name;
        return PyUnicode_AsUTF8(name_) != nullptr;
    }
    Py_DECREF(name);
    return true;
}

PyObject* Decoding::Decode(const char* data, std::size_t size) const noexcept {
    const auto length = static_cast<Py_ssize_t>(size);
    switch (kind_) {
        case Kind::Utf8:
            return PyUnicode_DecodeUTF8(data, length, nullptr);
        case Kind::Latin1:
            return PyUnicode_DecodeLatin1(data, length, nullptr);
        case Kind::Ascii:
            return PyUnicode_DecodeASCII(data, length, nullptr);
        case Kind::Other:
            return PyUnicode_Decode(data, length, PyUnicode_AsUTF8(name_), nullptr);
        case Kind::Bytes:
            break;
    }
    return PyBytes_FromStringAndSize(data, length);
}

bool TakeFlag(PyObject* value, bool& flag) noexcept {
    flag = false;
    if (value == nullptr) {
        return true;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        return false;
    }
    flag = truth != 0;
    return true;
}

PyObject* Decoded(PyObject* plain, const Decoding& decoding) noexcept {
    PyObject* text = decoding.Decode(PyBytes_AS_STRING(plain), static_cast<std::size_t>(PyBytes_GET_SIZE(plain)));
    WipeIfOwned(plain);
    Py_DECREF(plain);
    return text;
}

bool CheckPackedDecoding(const BatchOptions& options) noexcept {
    if (options.packed && options.decoding != nullptr && options.decoding->Text()) {
        PyErr_SetString(PyExc_ValueError,
                        "packed=True gives the plain bytes in one buffer: decode its slices, or leave packed out "
                        "for a list of str");
        return false;
    }
    return true;
}

bool MarkDecodeError(Py_ssize_t index) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        return false;
    }
    if (index < 0) {
        return true;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyObject* at = PyLong_FromSsize_t(index);
        if (at == nullptr || PyObject_SetAttrString(value, "index", at) != 0) {
            PyErr_Clear();
        }
        Py_XDECREF(at);
    }
    PyErr_Restore(type, value, traceback);
    return true;
}

}  // namespace zorvane::python

// zorvane._zorvane: the text services for Python, over the C++ API.
//
// Every byte of a text or key counts, zero bytes included, and a decrypted
// text comes back whole. Texts and keys must be bytes-like; a str is refused,
// since no character set is applied. Failures of the library raise
// zorvane.Error (a ValueError) with the library's message.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

namespace py = pybind11;

namespace {

// From this size on a call lets other Python threads run while it works;
// for less, releasing and taking back the interpreter lock costs more than
// the call itself.
constexpr std::size_t kReleaseLockFrom = 64 * 1024;

// The bytes of a bytes-like argument, valid while this object lives. Bytes
// objects are read in place; anything else through the buffer protocol,
// whose export also keeps a bytearray from being resized meanwhile.
class BytesArgument {
public:
    BytesArgument(py::handle value, const char* name) {
        PyObject* object = value.ptr();
        if (PyBytes_Check(object)) {
            bytes_ = {PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
            return;
        }
        if (PyUnicode_Check(object)) {
            throw py::type_error(std::string(name) + " must be bytes, not str: encode it first (for instance " +
                                 name + ".encode()); no character set is applied");
        }
        if (!PyObject_CheckBuffer(object)) {
            throw py::type_error(std::string(name) + " must be bytes, bytearray or memoryview, not " +
                                 Py_TYPE(object)->tp_name);
        }
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();  // a non-contiguous memoryview, for instance
        }
        held_ = true;
        bytes_ = {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }
    BytesArgument(const BytesArgument&) = delete;
    BytesArgument& operator=(const BytesArgument&) = delete;
    ~BytesArgument() {
        if (held_) {
            PyBuffer_Release(&view_);
        }
    }

    std::string_view View() const noexcept { return bytes_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    std::string_view bytes_;
};

// The hex argument of decryption: bytes-like, or a str whose characters are
// taken one byte each. A character outside ASCII is no hex digit, and still
// one character where the digits are paired.
class HexArgument {
public:
    explicit HexArgument(py::handle value) {
        PyObject* object = value.ptr();
        if (!PyUnicode_Check(object)) {
            bytes_.emplace(value, "hex_text");
            return;
        }
        if (PyUnicode_READY(object) != 0) {
            throw py::error_already_set();
        }
        const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
        if (PyUnicode_IS_ASCII(object)) {  // one byte per character already
            view_ = {static_cast<const char*>(PyUnicode_DATA(object)), static_cast<std::size_t>(length)};
            return;
        }
        const int kind = PyUnicode_KIND(object);
        const void* data = PyUnicode_DATA(object);
        copy_.resize(static_cast<std::size_t>(length));
        for (Py_ssize_t i = 0; i < length; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            copy_[static_cast<std::size_t>(i)] = c < 0x80 ? static_cast<char>(c) : '?';
        }
        view_ = copy_;
    }

    std::string_view View() const noexcept { return bytes_ ? bytes_->View() : view_; }

private:
    std::optional<BytesArgument> bytes_;
    std::string copy_;
    std::string_view view_;
};

// Overwrites a plain text copy that is about to be freed.
void Wipe(std::string& text) noexcept {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[i] = 0;
    }
}

// Runs `work` with the interpreter lock released when the input is large.
template <typename Work>
std::string Run(std::size_t inputSize, Work&& work) {
    if (inputSize < kReleaseLockFrom) {
        return work();
    }
    py::gil_scoped_release unlocked;
    return work();
}

// An ASCII result (hex digits) as a str, without a UTF-8 decoding pass.
py::str AsciiResult(const std::string& ascii) {
    PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()), 127);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_DATA(result), ascii.data(), ascii.size());
    return py::reinterpret_steal<py::str>(result);
}

// A decrypted text as bytes; the C++ string's copy of it is wiped.
py::bytes PlainResult(std::string plain) {
    PyObject* result = PyBytes_FromStringAndSize(plain.data(), static_cast<Py_ssize_t>(plain.size()));
    Wipe(plain);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(result);
}


// zorvane.Error; made once and never freed, since a call may raise it until
// the interpreter ends.
PyObject* error = nullptr;

// Runs `work`, turning what it throws into the pending Python exception;
// false when it threw.
template <typename Work>
bool Translated(Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const zorvane::Exception& e) {
        PyErr_SetString(error, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    }
    return false;
}

// Runs the body of a function called through the vectorcall protocol,
// with its arguments by position or name, and turns what it throws into the
// Python exception. The text services are called once per record, often
// millions of times: this costs a fraction of the general binding dispatch.
template <std::size_t N, typename Body>
PyObject* FastCall(const char* function, const std::array<const char*, N>& names, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames, Body&& body) noexcept {
    std::array<PyObject*, N> given{};
    if (nargs > static_cast<Py_ssize_t>(N)) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu arguments (%zd given)", function, N, nargs);
        return nullptr;
    }
    std::copy(args, args + nargs, given.begin());
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < keywords; ++j) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, j);
        std::size_t i = 0;
        while (i < N && PyUnicode_CompareWithASCIIString(name, names[i]) != 0) {
            ++i;
        }
        if (i == N) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
            return nullptr;
        }
        if (given[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[i]);
            return nullptr;
        }
        given[i] = args[nargs + j];
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (given[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[i]);
            return nullptr;
        }
    }
    PyObject* result = nullptr;
    Translated([&] { result = body(given).release().ptr(); });
    return result;
}

PyObject* Md5PrintString(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return FastCall<1>("md5_print_string", {"text"}, args, nargs, kwnames, [](const auto& a) {
        const BytesArgument text(a[0], "text");
        return AsciiResult(Run(text.View().size(), [&] { return zorvane::MD5PrintString(text.View()); }));
    });
}

PyObject* EncryStrHex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return FastCall<2>("encry_str_hex", {"text", "key"}, args, nargs, kwnames, [](const auto& a) {
        const BytesArgument text(a[0], "text");
        const BytesArgument key(a[1], "key");
        return AsciiResult(Run(text.View().size(), [&] { return zorvane::EncryStrHex(text.View(), key.View()); }));
    });
}

PyObject* DecryStrHex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return FastCall<2>("decry_str_hex", {"hex_text", "key"}, args, nargs, kwnames, [](const auto& a) {
        const HexArgument hex(a[0]);
        const BytesArgument key(a[1], "key");
        return PlainResult(Run(hex.View().size(), [&] { return zorvane::DecryStrHex(hex.View(), key.View()); }));
    });
}

template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction AsMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef kFunctions[] = {
    {"md5_print_string", AsMethod<Md5PrintString>(), METH_FASTCALL | METH_KEYWORDS,
     "md5_print_string($module, text)\n--\n\n"
     "The MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits."},
    {"encry_str_hex", AsMethod<EncryStrHex>(), METH_FASTCALL | METH_KEYWORDS,
     "encry_str_hex($module, text, key)\n--\n\n"
     "The bytes zero-padded to whole 8-byte blocks and DES-ECB enciphered under the key block "
     "(the key zero-padded to 8 bytes, then its first 8), as uppercase hex digits. Raises Error "
     "when the text ends with a zero byte, which decryption could not give back."},
    {"decry_str_hex", AsMethod<DecryStrHex>(), METH_FASTCALL | METH_KEYWORDS,
     "decry_str_hex($module, hex_text, key)\n--\n\n"
     "The plain bytes of a hex cipher text (str or bytes-like, digits of either case) under the key, "
     "with every zero byte at the end removed. Raises Error (\"Error: not a Hex String\") at a paired "
     "character that is not a hex digit."},
    {nullptr, nullptr, 0, nullptr},
};


// zorvane.TextCipher: one key's round keys, built once by the constructor and
// wiped by the destructor of the C++ object when the Python object goes. Its
// methods take the same direct path as the module functions.
struct TextCipherObject {
    PyObject_HEAD
    zorvane::TextCipher* cipher;
};

PyObject* TextCipherNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"key", nullptr};
    PyObject* key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:TextCipher", const_cast<char**>(names), &key)) {
        return nullptr;
    }
    zorvane::TextCipher* cipher = nullptr;
    if (!Translated([&] {
            const BytesArgument k(key, "key");
            cipher = new zorvane::TextCipher(k.View());
        })) {
        return nullptr;
    }
    auto* self = reinterpret_cast<TextCipherObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        delete cipher;
        return nullptr;
    }
    self->cipher = cipher;
    return reinterpret_cast<PyObject*>(self);
}

void TextCipherDealloc(PyObject* object) {
    auto* self = reinterpret_cast<TextCipherObject*>(object);
    delete self->cipher;  // wipes the round keys
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

const zorvane::TextCipher& CipherOf(PyObject* self) {
    return *reinterpret_cast<TextCipherObject*>(self)->cipher;
}

PyObject* EncryptHex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return FastCall<1>("encrypt_hex", {"text"}, args, nargs, kwnames, [self](const auto& a) {
        const BytesArgument text(a[0], "text");
        return AsciiResult(Run(text.View().size(), [&] { return CipherOf(self).EncryptHex(text.View()); }));
    });
}

PyObject* DecryptHex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return FastCall<1>("decrypt_hex", {"hex_text"}, args, nargs, kwnames, [self](const auto& a) {
        const HexArgument hex(a[0]);
        return PlainResult(Run(hex.View().size(), [&] { return CipherOf(self).DecryptHex(hex.View()); }));
    });
}

PyMethodDef kTextCipherMethods[] = {
    {"encrypt_hex", AsMethod<EncryptHex>(), METH_FASTCALL | METH_KEYWORDS,
     "encrypt_hex($self, text)\n--\n\nencry_str_hex of the text under this key."},
    {"decrypt_hex", AsMethod<DecryptHex>(), METH_FASTCALL | METH_KEYWORDS,
     "decrypt_hex($self, hex_text)\n--\n\ndecry_str_hex of the hex text under this key."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kTextCipherSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&TextCipherNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&TextCipherDealloc)},
    {Py_tp_methods, kTextCipherMethods},
    {Py_tp_doc, const_cast<char*>("TextCipher(key)\n--\n\n"
                                  "One key for many texts: its round keys are built once and wiped when "
                                  "the object goes. Results are those of encry_str_hex and decry_str_hex "
                                  "under the same key.")},
    {0, nullptr},
};

PyType_Spec kTextCipherType = {"zorvane.TextCipher", sizeof(TextCipherObject), 0, Py_TPFLAGS_DEFAULT,
                               kTextCipherSlots};

}  // namespace

PYBIND11_MODULE(_zorvane, m) {
    m.doc() = "The Zorvane text services (MD5 hex digests, DES-ECB hex cipher texts) over the C++ library.";
    m.attr("__version__") = ZORVANE_VERSION;

    error = PyErr_NewExceptionWithDoc(
        "zorvane.Error",
        "A text the library cannot process; str() is the library's message, such as "
        "\"Error: not a Hex String\".",
        PyExc_ValueError, nullptr);
    if (error == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("Error", error);

    if (PyModule_AddFunctions(m.ptr(), kFunctions) != 0) {
        throw py::error_already_set();
    }

    PyObject* cipherType = PyType_FromSpec(&kTextCipherType);
    if (cipherType == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("TextCipher", py::reinterpret_steal<py::object>(cipherType));
}

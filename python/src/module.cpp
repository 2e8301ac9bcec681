// zorvane._zorvane: the text services for Python, over the C++ API.
//
// Every byte of a text or key counts, zero bytes included, and a decrypted
// text comes back whole. Texts and keys must be bytes-like; a str is refused,
// since no character set is applied. Failures of the library raise
// zorvane.Error (a ValueError) with the library's message.
#include <pybind11/pybind11.h>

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
        if (PyUnicode_IS_ASCII(object)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(object, &size);  // the characters themselves
            if (data == nullptr) {
                throw py::error_already_set();
            }
            view_ = {data, static_cast<std::size_t>(size)};
            return;
        }
        const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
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

}  // namespace

PYBIND11_MODULE(_zorvane, m) {
    m.doc() = "The Zorvane text services (MD5 hex digests, DES-ECB hex cipher texts) over the C++ library.";
    m.attr("__version__") = ZORVANE_VERSION;

    // Made once and never freed: the translator may run until the interpreter ends.
    static PyObject* const error = PyErr_NewExceptionWithDoc(
        "zorvane.Error",
        "A text the library cannot process; str() is the library's message, such as "
        "\"Error: not a Hex String\".",
        PyExc_ValueError, nullptr);
    if (error == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("Error", py::handle(error));
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) {
                std::rethrow_exception(raised);
            }
        } catch (const zorvane::Exception& e) {
            PyErr_SetString(error, e.what());
        }
    });

    m.def(
        "md5_print_string",
        [](py::handle text) {
            const BytesArgument t(text, "text");
            return AsciiResult(Run(t.View().size(), [&] { return zorvane::MD5PrintString(t.View()); }));
        },
        py::arg("text"), "The MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits.");

    m.def(
        "encry_str_hex",
        [](py::handle text, py::handle key) {
            const BytesArgument t(text, "text");
            const BytesArgument k(key, "key");
            return AsciiResult(Run(t.View().size(), [&] { return zorvane::EncryStrHex(t.View(), k.View()); }));
        },
        py::arg("text"), py::arg("key"),
        "The bytes zero-padded to whole 8-byte blocks and DES-ECB enciphered under the key block "
        "(the key zero-padded to 8 bytes, then its first 8), as uppercase hex digits. Raises Error "
        "when the text ends with a zero byte, which decryption could not give back.");

    m.def(
        "decry_str_hex",
        [](py::handle hexText, py::handle key) {
            const HexArgument h(hexText);
            const BytesArgument k(key, "key");
            return PlainResult(Run(h.View().size(), [&] { return zorvane::DecryStrHex(h.View(), k.View()); }));
        },
        py::arg("hex_text"), py::arg("key"),
        "The plain bytes of a hex cipher text (str or bytes-like, digits of either case) under the key, "
        "with every zero byte at the end removed. Raises Error (\"Error: not a Hex String\") at a paired "
        "character that is not a hex digit.");

    py::class_<zorvane::TextCipher>(m, "TextCipher",
                                    "One key for many texts: its round keys are built once and wiped "
                                    "when the object goes. Results are those of encry_str_hex and "
                                    "decry_str_hex under the same key.")
        .def(py::init([](py::handle key) {
                 const BytesArgument k(key, "key");
                 return zorvane::TextCipher(k.View());
             }),
             py::arg("key"))
        .def(
            "encrypt_hex",
            [](const zorvane::TextCipher& cipher, py::handle text) {
                const BytesArgument t(text, "text");
                return AsciiResult(Run(t.View().size(), [&] { return cipher.EncryptHex(t.View()); }));
            },
            py::arg("text"), "encry_str_hex of the text under this key.")
        .def(
            "decrypt_hex",
            [](const zorvane::TextCipher& cipher, py::handle hexText) {
                const HexArgument h(hexText);
                return PlainResult(Run(h.View().size(), [&] { return cipher.DecryptHex(h.View()); }));
            },
            py::arg("hex_text"), "decry_str_hex of the hex text under this key.");

    // Shown where users meet it: zorvane.TextCipher.
    m.attr("TextCipher").attr("__module__") = "zorvane";
}

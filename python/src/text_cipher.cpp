// zorvane.TextCipher: the round keys of one key, built once by __init__ and
// wiped when the object goes. Its key never changes: calls on large inputs run
// without the interpreter lock, so another thread may be using the round keys
// while __init__ is called again, which therefore raises TypeError.
#include <cstring>

#include "frame.hpp"

namespace zorvane::python {
namespace {

struct TextCipherObject {
    PyObject_HEAD
    zorvane_cipher* cipher;   // nullptr until __init__
    unsigned char block[8];   // the key block, which a pickle carries
};

TextCipherObject* Self(PyObject* self) { return reinterpret_cast<TextCipherObject*>(self); }

int TextCipherInit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"key", nullptr};
    PyObject* keyArgument = nullptr;
    if (Self(self)->cipher != nullptr) {
        PyErr_SetString(PyExc_TypeError,
                        "a TextCipher keeps its key: __init__ cannot be called again (make a new TextCipher)");
        return -1;
    }
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:TextCipher", const_cast<char**>(names), &keyArgument)) {
        return -1;
    }
    Bytes key;
    if (!key.Take(keyArgument, "key", false) || !WarnLongKey(key.Size())) {
        return -1;
    }
    zorvane_cipher* cipher = zorvane_cipher_new(key.Data(), key.Size());
    if (cipher == nullptr) {
        RaiseStatus(ZORVANE_OUT_OF_MEMORY, nullptr, 0, -1);
        return -1;
    }
    // What a pickle carries: the key's first 8 bytes, zero-padded, as every
    // pickle of a TextCipher has held them (the core keeps only round keys).
    std::memset(Self(self)->block, 0, sizeof Self(self)->block);
    if (key.Size() > 0) {
        std::memcpy(Self(self)->block, key.Data(), key.Size() < 8 ? key.Size() : 8);
    }
    Self(self)->cipher = cipher;
    return 0;
}

void TextCipherDealloc(PyObject* self) {
    zorvane_cipher_free(Self(self)->cipher);
    zorvane_wipe(Self(self)->block, sizeof Self(self)->block);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The round keys, or nullptr with TypeError set for an object made by
// __new__ alone.
const zorvane_cipher* RoundsOf(PyObject* self) {
    const zorvane_cipher* cipher = Self(self)->cipher;
    if (cipher == nullptr) {
        PyErr_SetString(PyExc_TypeError, "this TextCipher has no key: TextCipher.__init__ was never called");
    }
    return cipher;
}

PyObject* EncryptHex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"text"};
    PyObject* given[1];
    if (!ParseArguments("encrypt_hex", names, 1, 1, args, nargs, kwnames, given)) {
        return nullptr;
    }
    Key key;
    key.cipher = RoundsOf(self);
    Bytes in;
    if (key.cipher == nullptr || !in.Take(given[0], names[0], false)) {
        return nullptr;
    }
    return Call(Service::Encrypt, in, key);
}

PyObject* DecryptHex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"hex_text", "encoding"};
    PyObject* given[2] = {nargs == 1 ? args[0] : nullptr, nullptr};
    Decoding decoding;
    if ((kwnames != nullptr || nargs != 1) &&  // the usual call, one argument by position, needs no parsing
        (!ParseArguments("decrypt_hex", names, 2, 1, args, nargs, kwnames, given, 1) || !decoding.Take(given[1]))) {
        return nullptr;
    }
    Key key;
    key.cipher = RoundsOf(self);
    Bytes in;
    if (key.cipher == nullptr || !in.Take(given[0], names[0], true)) {
        return nullptr;
    }
    return AsDecoded(Call(Service::Decrypt, in, key), decoding);
}

PyObject* EncryptHexMany(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"texts", "errors", "packed"};
    PyObject* given[3];
    BatchOptions options;
    if (!ParseArguments("encrypt_hex_many", names, 3, 1, args, nargs, kwnames, given, 2) ||
        !TakeOnError(given[1], options.onError) || !TakeFlag(given[2], options.packed)) {
        return nullptr;
    }
    Key key;
    key.cipher = RoundsOf(self);
    if (key.cipher == nullptr) {
        return nullptr;
    }
    return python::Many(Service::Encrypt, given[0], names[0], key, options);
}

PyObject* DecryptHexMany(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"hex_texts", "errors", "encoding", "packed"};
    PyObject* given[4];
    Decoding decoding;
    BatchOptions options;
    options.decoding = &decoding;
    if (!ParseArguments("decrypt_hex_many", names, 4, 1, args, nargs, kwnames, given, 2) ||
        !TakeOnError(given[1], options.onError) || !decoding.Take(given[2]) || !TakeFlag(given[3], options.packed) ||
        !CheckPackedDecoding(options)) {
        return nullptr;
    }
    Key key;
    key.cipher = RoundsOf(self);
    if (key.cipher == nullptr) {
        return nullptr;
    }
    return python::Many(Service::Decrypt, given[0], names[0], key, options);
}

PyObject* Reduce(PyObject* self, PyObject*) {
    if (RoundsOf(self) == nullptr) {
        return nullptr;
    }
    return Py_BuildValue("(O(y#))", reinterpret_cast<PyObject*>(Py_TYPE(self)),
                         reinterpret_cast<const char*>(Self(self)->block), static_cast<Py_ssize_t>(8));
}

template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction AsMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef kMethods[] = {
    {"encrypt_hex", AsMethod<EncryptHex>(), METH_FASTCALL | METH_KEYWORDS,
     "encrypt_hex($self, text)\n--\n\nencry_str_hex of the text under this key."},
    {"decrypt_hex", AsMethod<DecryptHex>(), METH_FASTCALL | METH_KEYWORDS,
     "decrypt_hex($self, hex_text, *, encoding=None)\n--\n\ndecry_str_hex of the hex text under this key."},
    {"encrypt_hex_many", AsMethod<EncryptHexMany>(), METH_FASTCALL | METH_KEYWORDS,
     "encrypt_hex_many($self, texts, errors='raise', *, packed=False)\n--\n\n"
     "encrypt_hex of every item of an iterable, as a list; see encry_str_hex_many."},
    {"decrypt_hex_many", AsMethod<DecryptHexMany>(), METH_FASTCALL | METH_KEYWORDS,
     "decrypt_hex_many($self, hex_texts, errors='raise', *, encoding=None, packed=False)\n--\n\n"
     "decrypt_hex of every item of an iterable, as a list; see decry_str_hex_many."},
    {"__reduce__", Reduce, METH_NOARGS,
     "A pickle of the cipher: its 8-byte key block, in the clear."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(&TextCipherInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&TextCipherDealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>(
                    "TextCipher(key)\n--\n\n"
                    "One key for many texts: its round keys are built once and wiped when the object goes. "
                    "Results are those of encry_str_hex and decry_str_hex under the same key. A key longer "
                    "than 8 bytes gives a UserWarning, since only its first 8 bytes count.\n\n"
                    "The key never changes: calling __init__ again raises TypeError.\n\n"
                    "A TextCipher pickles (and copies) as its 8-byte key block, so a pickle of it carries "
                    "the key itself, readable by anyone who can read the pickle: to worker processes, for "
                    "instance. Send it only where the key may go.")},
    {0, nullptr},
};

PyType_Spec kSpec = {"zorvane.TextCipher", sizeof(TextCipherObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

bool AddTextCipher(PyObject* module) {
    PyObject* type = PyType_FromSpec(&kSpec);
    if (type == nullptr) {
        return false;
    }
    if (PyModule_AddObject(module, "TextCipher", type) != 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace zorvane::python

// The module zorvane._zorvane: its functions, and its import.
#include "frame.hpp"

namespace zorvane::python {
namespace {

bool TakeKey(PyObject* value, Bytes& key, Key& out) {
    if (!key.Take(value, "key", false) || !WarnLongKey(key.Size())) {
        return false;
    }
    out.bytes = key.Data();
    out.size = key.Size();
    return true;
}

PyObject* Md5PrintString(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"text"};
    PyObject* given[1];
    Bytes text;
    if (!ParseArguments("md5_print_string", names, 1, 1, args, nargs, kwnames, given) ||
        !text.Take(given[0], "text", false)) {
        return nullptr;
    }
    return Call(Service::Md5, text, Key{});
}

PyObject* EncryStrHex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"text", "key"};
    PyObject* given[2];
    Bytes in;
    Bytes keyBytes;
    Key key;
    if (!ParseArguments("encry_str_hex", names, 2, 2, args, nargs, kwnames, given) ||
        !in.Take(given[0], names[0], false) || !TakeKey(given[1], keyBytes, key)) {
        return nullptr;
    }
    return Call(Service::Encrypt, in, key);
}

PyObject* DecryStrHex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"hex_text", "key", "encoding"};
    PyObject* given[3] = {nargs == 2 ? args[0] : nullptr, nargs == 2 ? args[1] : nullptr, nullptr};
    Bytes in;
    Bytes keyBytes;
    Key key;
    Decoding decoding;
    // The usual call, two arguments by position, needs no parsing.
    const bool parsed = (kwnames == nullptr && nargs == 2) ||
                        ParseArguments("decry_str_hex", names, 3, 2, args, nargs, kwnames, given, 2);
    if (!parsed || !in.Take(given[0], names[0], true) || !TakeKey(given[1], keyBytes, key) ||
        !decoding.Take(given[2])) {
        return nullptr;
    }
    return AsDecoded(Call(Service::Decrypt, in, key), decoding);
}

PyObject* Md5PrintStringMany(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"texts", "packed"};
    PyObject* given[2];
    BatchOptions options;
    if (!ParseArguments("md5_print_string_many", names, 2, 1, args, nargs, kwnames, given, 1) ||
        !TakeFlag(given[1], options.packed)) {
        return nullptr;
    }
    return Many(Service::Md5, given[0], names[0], Key{}, options);
}

PyObject* EncryStrHexMany(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"texts", "key", "errors", "packed"};
    PyObject* given[4];
    Bytes keyBytes;
    Key key;
    BatchOptions options;
    if (!ParseArguments("encry_str_hex_many", names, 4, 2, args, nargs, kwnames, given, 3) ||
        !TakeKey(given[1], keyBytes, key) || !TakeOnError(given[2], options.onError) ||
        !TakeFlag(given[3], options.packed)) {
        return nullptr;
    }
    return Many(Service::Encrypt, given[0], names[0], key, options);
}

PyObject* DecryStrHexMany(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"hex_texts", "key", "errors", "encoding", "packed"};
    PyObject* given[5];
    Bytes keyBytes;
    Key key;
    Decoding decoding;
    BatchOptions options;
    options.decoding = &decoding;
    if (!ParseArguments("decry_str_hex_many", names, 5, 2, args, nargs, kwnames, given, 3) ||
        !TakeKey(given[1], keyBytes, key) || !TakeOnError(given[2], options.onError) ||
        !decoding.Take(given[3]) || !TakeFlag(given[4], options.packed) ||
        !CheckPackedDecoding(options)) {
        return nullptr;
    }
    return Many(Service::Decrypt, given[0], names[0], key, options);
}

PyObject* HexCipherProblem(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"hex_text"};
    PyObject* given[1];
    Bytes hex;
    if (!ParseArguments("hex_cipher_problem", names, 1, 1, args, nargs, kwnames, given) ||
        !hex.Take(given[0], "hex_text", true)) {
        return nullptr;
    }
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    const std::size_t size = zorvane_hex_problem(hex.Data(), hex.Size(), line);
    if (size == 0) {
        Py_RETURN_NONE;
    }
    return PyUnicode_DecodeASCII(line, static_cast<Py_ssize_t>(size), "strict");
}

template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction AsMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kFunctions[] = {
    {"md5_print_string", AsMethod<Md5PrintString>(), kFast,
     "md5_print_string($module, text)\n--\n\n"
     "The MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits."},
    {"encry_str_hex", AsMethod<EncryStrHex>(), kFast,
     "encry_str_hex($module, text, key)\n--\n\n"
     "The bytes zero-padded to whole 8-byte blocks and DES-ECB enciphered under the key block "
     "(the key zero-padded to 8 bytes, then its first 8), as uppercase hex digits. Raises Error "
     "when the text ends with a zero byte, which decryption could not give back."},
    {"decry_str_hex", AsMethod<DecryStrHex>(), kFast,
     "decry_str_hex($module, hex_text, key, *, encoding=None)\n--\n\n"
     "The plain bytes of a hex cipher text (str or bytes-like, digits of either case) under the key, "
     "with every zero byte at the end removed; with an encoding ('utf-8', 'latin-1' or any text codec) "
     "the str they decode to, and UnicodeDecodeError when they do not. An odd last character and a "
     "partial last block are ignored (hex_cipher_problem reports them). Raises Error (kind "
     "ErrorKind.NOT_HEX) at a paired character that is not a hex digit."},
    {"md5_print_string_many", AsMethod<Md5PrintStringMany>(), kFast,
     "md5_print_string_many($module, texts, *, packed=False)\n--\n\n"
     "md5_print_string of every item of an iterable, as a list; a missing item gives None. "
     "packed=True gives a Packed instead of a list."},
    {"encry_str_hex_many", AsMethod<EncryStrHexMany>(), kFast,
     "encry_str_hex_many($module, texts, key, errors='raise', *, packed=False)\n--\n\n"
     "encry_str_hex of every item of an iterable (a list, a tuple, a pandas Series), as a list, the "
     "round keys built once. A missing item (None, a float NaN of any type, pandas.NA, pandas.NaT) "
     "gives None. A bad item raises Error, whose index is the item's, with errors='raise'; with "
     "errors='none' it gives None. The items' buffers are taken first, then the work runs without the "
     "interpreter lock. packed=True gives a Packed (one bytearray and the offsets of the items) "
     "instead of a list."},
    {"decry_str_hex_many", AsMethod<DecryStrHexMany>(), kFast,
     "decry_str_hex_many($module, hex_texts, key, errors='raise', *, encoding=None, packed=False)\n--\n\n"
     "decry_str_hex of every item of an iterable, as a list; as encry_str_hex_many. With an encoding "
     "the items are str, and a plain text that does not decode raises UnicodeDecodeError (with the "
     "item's index as its index attribute), or gives None with errors='none'. packed=True gives the "
     "plain bytes in a Packed, and takes no encoding."},
    {"hex_cipher_problem", AsMethod<HexCipherProblem>(), kFast,
     "hex_cipher_problem($module, hex_text)\n--\n\n"
     "None for a well-formed hex cipher text (an even number of hex digits in whole 16-digit blocks); "
     "otherwise one line that names its first problem and where it is, counted from 1: a byte that "
     "is no hex digit (which decryption refuses), an unpaired last byte or a partial last block "
     "(which it ignores). Needs no key."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "zorvane._zorvane",
    "The Zorvane text services (MD5 hex digests, DES-ECB hex cipher texts) over the core library.",
    -1,
    kFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zorvane::python

PyMODINIT_FUNC PyInit__zorvane() {
    using namespace zorvane::python;
    PyObject* module = PyModule_Create(&kModule);
    if (module == nullptr) {
        return nullptr;
    }
    if (PyModule_AddStringConstant(module, "__version__", ZORVANE_VERSION) != 0 ||
        // The core's message for a failed allocation, for reports of MemoryError.
        PyModule_AddStringConstant(module, "OUT_OF_MEMORY", zorvane_status_message(ZORVANE_OUT_OF_MEMORY)) != 0 ||
        !InitThreads() || !AddErrors(module) || !AddTextCipher(module) || !AddPacked(module) || !AddMd5(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

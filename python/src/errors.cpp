// zorvane.Error: the one report of a failed call. str() is the core's message;
// the attributes say what failed and where.
#include "frame.hpp"

namespace zorvane::python {
namespace {

// Made once at import and kept until the interpreter ends, since a call may
// raise them until then.
PyObject* error = nullptr;
PyObject* notHex = nullptr;        // ErrorKind.NOT_HEX
PyObject* lastCharNull = nullptr;  // ErrorKind.LAST_CHAR_NULL

// Sets an attribute to a new reference, which it takes; false with an
// exception set (also when `value` is nullptr, a failed allocation).
bool SetAttribute(PyObject* object, const char* name, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    const int failed = PyObject_SetAttrString(object, name, value);
    Py_DECREF(value);
    return failed == 0;
}

// The enum.Enum zorvane.ErrorKind, its values those of zorvane_status.
PyObject* NewErrorKind() {
    PyObject* enumModule = PyImport_ImportModule("enum");
    if (enumModule == nullptr) {
        return nullptr;
    }
    PyObject* members = Py_BuildValue("((si)(si))", "NOT_HEX", static_cast<int>(ZORVANE_NOT_HEX), "LAST_CHAR_NULL",
                                      static_cast<int>(ZORVANE_LAST_CHAR_NULL));
    PyObject* kind = nullptr;
    if (members != nullptr) {
        PyObject* function = PyObject_GetAttrString(enumModule, "Enum");
        PyObject* args = Py_BuildValue("(sO)", "ErrorKind", members);
        PyObject* kwargs = Py_BuildValue("{ss}", "module", "zorvane");
        if (function != nullptr && args != nullptr && kwargs != nullptr) {
            kind = PyObject_Call(function, args, kwargs);
        }
        Py_XDECREF(function);
        Py_XDECREF(args);
        Py_XDECREF(kwargs);
        Py_DECREF(members);
    }
    Py_DECREF(enumModule);
    if (kind != nullptr && !SetAttribute(kind, "__doc__",
                                         PyUnicode_FromString("What a zorvane.Error reports: NOT_HEX (a paired "
                                                              "character of a hex text is no hex digit) or "
                                                              "LAST_CHAR_NULL (a text to encrypt ends with a "
                                                              "zero byte)."))) {
        Py_CLEAR(kind);
    }
    return kind;
}

}  // namespace

bool AddErrors(PyObject* module) {
    PyObject* kind = NewErrorKind();
    if (kind == nullptr) {
        return false;
    }
    notHex = PyObject_GetAttrString(kind, "NOT_HEX");
    lastCharNull = PyObject_GetAttrString(kind, "LAST_CHAR_NULL");
    // Class attributes, so that an Error made by other code has them too.
    PyObject* defaults = Py_BuildValue("{sOsOsO}", "kind", Py_None, "position", Py_None, "index", Py_None);
    if (notHex == nullptr || lastCharNull == nullptr || defaults == nullptr) {
        Py_XDECREF(defaults);
        Py_DECREF(kind);
        return false;
    }
    error = PyErr_NewExceptionWithDoc(
        "zorvane.Error",
        "A text the library cannot process, a ValueError. str() is the library's message. kind is "
        "the ErrorKind; position, for bad hex, the 1-based "
        "position of the first byte (or str character) that is no hex digit; index, in a batch call, "
        "that of the bad item. Each is None where it does not apply.",
        PyExc_ValueError, defaults);
    Py_DECREF(defaults);
    if (error == nullptr) {
        Py_DECREF(kind);
        return false;
    }
    Py_INCREF(error);  // the module's reference is stolen below; this one is ours
    if (PyModule_AddObject(module, "Error", error) != 0) {
        Py_DECREF(error);
        Py_DECREF(kind);
        return false;
    }
    if (PyModule_AddObject(module, "ErrorKind", kind) != 0) {
        Py_DECREF(kind);
        return false;
    }
    return true;
}

PyObject* RaiseStatus(zorvane_status status, const char* hex, std::size_t hexSize, Py_ssize_t index) {
    const char* message = zorvane_status_message(status);
    if (status == ZORVANE_OUT_OF_MEMORY) {
        PyErr_SetString(PyExc_MemoryError, message);
        return nullptr;
    }
    if (status != ZORVANE_NOT_HEX && status != ZORVANE_LAST_CHAR_NULL) {
        // The frame sizes every buffer and passes no null pointer: a bug here.
        PyErr_Format(PyExc_SystemError, "zorvane: unexpected status %d (%s)", static_cast<int>(status),
                     message != nullptr ? message : "no message");
        return nullptr;
    }
    PyObject* instance = PyObject_CallFunction(error, "s", message);
    if (instance == nullptr) {
        return nullptr;
    }
    bool set = true;
    if (status == ZORVANE_NOT_HEX) {
        std::size_t position = 0;
        zorvane_hex_check(hex, hexSize, &position);
        Py_INCREF(notHex);
        set = SetAttribute(instance, "kind", notHex) && SetAttribute(instance, "position", PyLong_FromSize_t(position));
    } else {
        Py_INCREF(lastCharNull);
        set = SetAttribute(instance, "kind", lastCharNull);
    }
    if (set && index >= 0) {
        set = SetAttribute(instance, "index", PyLong_FromSsize_t(index));
    }
    if (set) {
        PyErr_SetObject(error, instance);
    }
    Py_DECREF(instance);
    return nullptr;
}

bool WarnLongKey(std::size_t keySize) {
    if (keySize <= 8) {
        return true;
    }
    return PyErr_WarnFormat(PyExc_UserWarning, 1, "the key has %zu bytes; only its first 8 bytes count", keySize) == 0;
}

}  // namespace zorvane::python

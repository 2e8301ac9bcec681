"""Zorvane for Python: MD5 digests and single-DES (ECB) hex cipher texts, byte
for byte as the Zorvane library computes them, through its C interface
(libzorvane.so).

MD5 and single DES are legacy algorithms: use this module to read and write
data in this format, not for a new security design.

Texts and keys are bytes; no character set is applied. The C interface ends
every text at its first zero byte, so a text or key that holds one is
refused with ValueError rather than silently cut, and a decrypted text that
holds one comes back cut at it.

The library is looked for, in this order: the file named by the environment
variable ZORVANE_LIBRARY (and only there, when it is set); libzorvane.so.1
next to this file; libzorvane.so.1 on the system's library path.
"""

import ctypes
import os

__all__ = ["Error", "md5_print_string", "encry_str_hex", "decry_str_hex", "library_path"]

LIBRARY_VARIABLE = "ZORVANE_LIBRARY"
_SONAME = "libzorvane.so.1"


class Error(Exception):
    """A text the library could not process; str() is the library's message,
    such as "Error: not a Hex String"."""


def _load():
    override = os.environ.get(LIBRARY_VARIABLE)
    if override:
        candidates = [override]
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        candidates = [os.path.join(here, _SONAME), _SONAME]
    reasons = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            reasons.append(f"{candidate}: no such file")
            continue
        try:
            return candidate, ctypes.CDLL(candidate)
        except OSError as e:
            reasons.append(str(e))
    hint = "" if override else f"; set {LIBRARY_VARIABLE} to the path of {_SONAME}"
    raise ImportError(f"cannot load the Zorvane library ({'; '.join(reasons)}){hint}")


library_path, _lib = _load()

for _name, _arity in (("MD5PrintString", 1), ("EncryStrHex", 2), ("DecryStrHex", 2)):
    _function = getattr(_lib, _name)
    _function.argtypes = [ctypes.c_char_p] * _arity
    _function.restype = ctypes.c_char_p
_lib.ZorvaneLastError.argtypes = []
_lib.ZorvaneLastError.restype = ctypes.c_char_p


def _text(value, what):
    """The bytes of a bytes-like argument, refused where the C interface
    would cut them."""
    if isinstance(value, str):
        raise TypeError(f"{what} must be bytes, not str")
    data = bytes(value)
    if b"\0" in data:
        raise ValueError(f"{what} holds a zero byte, which the library cannot take")
    return data


def _result(result):
    # The message belongs to this thread's latest call: ctypes makes both
    # calls on the calling thread.
    if result is None:
        raise Error(_lib.ZorvaneLastError().decode("ascii"))
    return result


def md5_print_string(text):
    """The MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits."""
    return _result(_lib.MD5PrintString(_text(text, "text"))).decode("ascii")


def encry_str_hex(text, key):
    """The bytes zero-padded to whole 8-byte blocks and DES-ECB enciphered
    under the key block (the key zero-padded to 8 bytes, then its first 8),
    as uppercase hex digits."""
    return _result(_lib.EncryStrHex(_text(text, "text"), _text(key, "key"))).decode("ascii")


def decry_str_hex(hex_text, key):
    """The plain bytes of a hex cipher text (str or bytes, digits of either
    case) under the key, every trailing zero byte removed. Raises Error
    ("Error: not a Hex String") at a paired character that is no hex digit."""
    if isinstance(hex_text, str):
        # One byte per character: a character beyond ASCII is no hex digit,
        # and stays one character for the pairing.
        hex_text = hex_text.encode("ascii", "replace")
    return _result(_lib.DecryStrHex(_text(hex_text, "hex_text"), _text(key, "key")))

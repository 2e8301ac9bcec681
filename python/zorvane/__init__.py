"""Zorvane for Python: MD5 hex digests and single-DES (ECB) hex cipher texts,
byte for byte in the format that existing systems store.

MD5 and single DES are legacy algorithms: use this module to read and write
data in this format, not for a new security design.

Texts and keys are bytes (bytes, bytearray, or a memoryview or other buffer
of single bytes in one dimension); no character set is applied, and a zero
byte is an ordinary byte. The hex text of decryption may also be a str.
Decryption gives bytes, or str with encoding="utf-8" (or any text codec). Of
a key only the first 8 bytes count; a longer one gives a UserWarning.
Failures raise zorvane.Error, a ValueError whose str() is the library's
message and whose kind is an ErrorKind.

The *_many functions take any iterable of items (a list, a tuple, a pandas
Series) and return a list: a missing item (None, a float NaN of any type,
pandas.NA, pandas.NaT) gives None, and a bad item raises Error with its
index (errors="raise") or gives None (errors="none"). With packed=True they
return a Packed: one bytearray of every result and their offsets.

zorvane.md5() is a running digest with the methods of hashlib's objects.
"""

from ._zorvane import (
    Error,
    ErrorKind,
    Packed,
    TextCipher,
    __version__,
    decry_str_hex,
    decry_str_hex_many,
    encry_str_hex,
    encry_str_hex_many,
    hex_cipher_problem,
    md5,
    md5_print_string,
    md5_print_string_many,
)

__all__ = [
    "Error",
    "ErrorKind",
    "Packed",
    "TextCipher",
    "__version__",
    "decry_str_hex",
    "decry_str_hex_many",
    "encry_str_hex",
    "encry_str_hex_many",
    "hex_cipher_problem",
    "md5",
    "md5_print_string",
    "md5_print_string_many",
]

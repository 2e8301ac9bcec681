"""Zorvane for Python: MD5 hex digests and single-DES (ECB) hex cipher texts,
byte for byte in the format that existing systems store.

MD5 and single DES are legacy algorithms: use this module to read and write
data in this format, not for a new security design.

Texts and keys are bytes (bytes, bytearray, memoryview); no character set is
applied, and a zero byte is an ordinary byte. The hex text of decryption may
also be a str. Of a key only the first 8 bytes count; a longer one gives a
UserWarning. Failures raise zorvane.Error, a ValueError whose str() is the
library's message and whose kind is an ErrorKind.

The *_many functions take any iterable of items (a list, a tuple, a pandas
Series) and return a list: None and a float NaN give None, and a bad item
raises Error with its index (errors="raise") or gives None (errors="none").
"""

from ._zorvane import (
    Error,
    ErrorKind,
    TextCipher,
    __version__,
    decry_str_hex,
    decry_str_hex_many,
    encry_str_hex,
    encry_str_hex_many,
    hex_cipher_problem,
    md5_print_string,
    md5_print_string_many,
)

__all__ = [
    "Error",
    "ErrorKind",
    "TextCipher",
    "__version__",
    "decry_str_hex",
    "decry_str_hex_many",
    "encry_str_hex",
    "encry_str_hex_many",
    "hex_cipher_problem",
    "md5_print_string",
    "md5_print_string_many",
]

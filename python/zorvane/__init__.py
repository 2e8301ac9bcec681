"""Zorvane for Python: MD5 hex digests and single-DES (ECB) hex cipher texts,
byte for byte in the format that existing systems store.

MD5 and single DES are legacy algorithms: use this module to read and write
data in this format, not for a new security design.

Texts and keys are bytes (bytes, bytearray, memoryview); no character set is
applied, and a zero byte is an ordinary byte. The hex text of decryption may
also be a str. Failures raise zorvane.Error, a ValueError whose str() is the
library's message.
"""

from ._zorvane import (
    Error,
    TextCipher,
    __version__,
    decry_str_hex,
    encry_str_hex,
    md5_print_string,
)

__all__ = ["Error", "TextCipher", "__version__", "decry_str_hex", "encry_str_hex", "md5_print_string"]

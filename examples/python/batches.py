import zorvane

cipher = zorvane.TextCipher(b"K")
column = ["69DF83D4B603224C879727B45A639F90", None, float("nan"), "not hex", "8E6BE5CEAD8AD14A"]

# Any iterable in (a list, a tuple, a pandas Series), a list out; None and NaN give None.
print(cipher.decrypt_hex_many(column, errors="none"))
# [b'Hello, World!', None, None, None, b'a\nb']

try:
    cipher.decrypt_hex_many(column)  # errors="raise", the default
except zorvane.Error as e:
    print(f"item {e.index}: {e}")    # item 3: Error: not a Hex String

print(zorvane.encry_str_hex_many([b"Hello, World!", None], b"K"))
# ['69DF83D4B603224C879727B45A639F90', None]
print(zorvane.md5_print_string_many([b"abc"]))
# ['900150983cd24fb0d6963f7d28e17f72']

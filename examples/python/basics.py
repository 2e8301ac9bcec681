import zorvane

print(zorvane.md5_print_string(b"Hello, World!"))                         # 65a8e27d8879283831b664bd8b7f0ad4
print(zorvane.encry_str_hex(b"Hello, World!", b"K"))                      # 69DF83D4B603224C879727B45A639F90
print(zorvane.decry_str_hex("69df83d4b603224c879727b45a639f90", b"K"))    # b'Hello, World!'
print(zorvane.decry_str_hex(zorvane.encry_str_hex(b"a\0b", b"K"), b"K"))  # b'a\x00b': every byte comes back

cipher = zorvane.TextCipher(b"K")  # the round keys built once, for many texts
print(cipher.encrypt_hex(b"Hello, World!"))                               # 69DF83D4B603224C879727B45A639F90

try:
    zorvane.decry_str_hex("69DF83D4 603224C", b"K")
except zorvane.Error as e:
    print(e, e.kind, e.position)              # Error: not a Hex String ErrorKind.NOT_HEX 9
print(zorvane.hex_cipher_problem("69DF83D4 603224C"))  # byte 9 is ' ', not a hex digit
print(zorvane.hex_cipher_problem("69DF83D4B603224C879"))  # 19 hex digits: the last one is unpaired

import zorvane

cipher = zorvane.TextCipher(b"K")
column = ["7B277C582FDDE100", None, "F0B8B2ABA0BAE3E4"]

# Plain texts as str in an encoding; one that does not decode raises, or gives None.
print(cipher.decrypt_hex_many(column, encoding="utf-8"))
# ['Łukasz', None, 'Zoë']

# No object per item: one buffer of the results, their offsets, the items that give None.
packed = cipher.decrypt_hex_many(column, packed=True)
print(bytes(packed.data), list(packed.offsets), list(packed.missing))
# b'\xc5\x81ukaszZo\xc3\xab' [0, 7, 7, 11] [1]
print(cipher.encrypt_hex_many(packed))  # a Packed is taken as the items too
# ['7B277C582FDDE100', None, 'F0B8B2ABA0BAE3E4']

digest = zorvane.md5(b"Hello, ")  # a running digest, as hashlib's objects are
digest.update(b"World!")
print(digest.hexdigest())
# 65a8e27d8879283831b664bd8b7f0ad4

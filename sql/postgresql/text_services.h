/* The library's services for the PostgreSQL frame, which is C code: its
 * errors leave a function by longjmp, which must never cross a C++ frame.
 * These functions throw nothing and allocate no PostgreSQL memory: the caller
 * gives the output buffer, sized with the bounds below. */
#ifndef ZORVANE_SQL_TEXT_SERVICES_H
#define ZORVANE_SQL_TEXT_SERVICES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZvStatus {
    ZV_OK = 0,
    ZV_BAD_INPUT,     /* the library refused the input; the message says why */
    ZV_OUT_OF_MEMORY
} ZvStatus;

typedef struct ZvCipher ZvCipher;  /* the round keys of one key */

enum { ZV_MD5_HEX_SIZE = 32, ZV_MESSAGE_SIZE = 96 };

/* Hex digits of EncryStrHex on `size` bytes; 0 when that does not fit. */
size_t zv_encrypted_size(size_t size);
/* At most this many bytes come out of decrypting `size` hex digits. */
size_t zv_decrypted_bound(size_t size);

/* out: ZV_MD5_HEX_SIZE lowercase hex digits, no terminator. */
ZvStatus zv_md5(const char* text, size_t size, char* out);

/* NULL when memory runs out. zv_cipher_free wipes the round keys. */
ZvCipher* zv_cipher_new(const char* key, size_t size);
void zv_cipher_free(ZvCipher* cipher);

/* out: zv_encrypted_size(size) bytes. */
ZvStatus zv_encrypt(const ZvCipher* cipher, const char* text, size_t size, char* out,
                    char message[ZV_MESSAGE_SIZE]);
/* out: zv_decrypted_bound(size) bytes; *out_size gets the plain text's size. */
ZvStatus zv_decrypt(const ZvCipher* cipher, const char* hex, size_t size, char* out,
                    size_t* out_size, char message[ZV_MESSAGE_SIZE]);

#ifdef __cplusplus
}
#endif

#endif

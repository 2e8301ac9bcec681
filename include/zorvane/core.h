/* Zorvane core API: the three text services over counted byte strings and
 * caller buffers, for programs and for bindings in other languages.
 *
 * Legacy formats only: MD5 digests and single-DES ECB cipher text as existing
 * systems store them. Neither algorithm is fit for a new security design.
 *
 * Rules, for every function below:
 * - Nothing is thrown, nothing is logged, no global state is kept. Every
 *   failure is a zorvane_status; zorvane_status_message() gives its text.
 * - Every byte counts: a text, key or hex string is `size` bytes, zero bytes
 *   included. A null pointer with size 0 is the empty text (an array of 0
 *   entries); a null pointer with a nonzero size is ZORVANE_INVALID_ARGUMENT.
 * - Every buffer is the caller's. A call writes into `out` at most
 *   `out_capacity` bytes, and nothing else of the caller's memory but
 *   `*out_size` (which may be NULL where the caller needs no size), the
 *   arrays a batch call fills and the state a stream or MD5 call keeps.
 *   Results carry no terminating zero.
 * - A call judges its arguments in this order, and the first rule broken
 *   gives the status; nothing of the caller's memory but `*out_size` (0) is
 *   written then (but for a stream's state, which every failure ends):
 *     1. ZORVANE_INVALID_ARGUMENT: a null pointer where one is needed or
 *        with a nonzero size; a state that is not ready (not initialised,
 *        or finished); offsets of a batch that decrease;
 *     2. ZORVANE_OUT_OF_MEMORY: a result whose size cannot be represented;
 *     3. ZORVANE_BUFFER_TOO_SMALL: `out_capacity` below the size functions'
 *        answer (zorvane_encrypted_size, zorvane_decrypted_bound, and those
 *        of the batch and stream calls); an exact answer is never required;
 *     4. ZORVANE_INVALID_ARGUMENT: an output (the bytes of `out` that the
 *        size function gives, a batch call's arrays, a state) that overlaps
 *        an input or another output. A key of size ZORVANE_TERMINATED is
 *        compared from its first byte here, and over its whole length once
 *        it is read, after the rules of the text (6): by encryption before
 *        any digit is written, by decryption after the pairs have converted
 *        (what was written is then wiped);
 *     5. ZORVANE_NOT_WHOLE_BLOCKS (the block calls);
 *     6. the rules of the text: ZORVANE_NOT_HEX, ZORVANE_LAST_CHAR_NULL
 *        (a refused text may leave zero bytes in `out`, nothing else).
 * - On any failure *out_size is 0, and whatever part of a plain text or cipher
 *   bytes a call wrote into `out` has been wiped.
 * - A key is zero-padded to 8 bytes and cut to its first 8 (the key block);
 *   the low bit of each key byte (DES parity) is ignored. A key_size of
 *   ZORVANE_TERMINATED means that the key is read up to its first zero byte
 *   (a null key is the empty key); the decryption calls then read it only
 *   after every hex pair has converted.
 * - Decryption reads hex digits of either case, ignores an odd last byte and a
 *   partial trailing block, and removes every zero byte at the end of the
 *   deciphered bytes. A byte among the pairs that is no hex digit fails with
 *   ZORVANE_NOT_HEX, found before the key is read. A wrong key is not
 *   detected. zorvane_hex_check tells whether a hex text is well formed.
 * - Encryption refuses a text that ends in a zero byte (ZORVANE_LAST_CHAR_NULL),
 *   since decryption could not give that byte back.
 * - Every call is thread-safe, and a zorvane_cipher may be used by many threads
 *   at once.
 * - Memory that held a key, round keys or a plain text is wiped before a call
 *   returns; a zorvane_cipher is wiped by zorvane_cipher_free.
 */
#ifndef ZORVANE_CORE_H
#define ZORVANE_CORE_H

#include <stddef.h>

#include <zorvane/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zorvane_status {
    ZORVANE_OK = 0,
    ZORVANE_NOT_HEX = 1,          /* "Error: not a Hex String" */
    ZORVANE_LAST_CHAR_NULL = 2,   /* "Error: the last char is NULL char." */
    ZORVANE_OUT_OF_MEMORY = 3,    /* "Out of memory": no memory, or a size no memory can hold */
    ZORVANE_BUFFER_TOO_SMALL = 4, /* "the output buffer is too small" */
    ZORVANE_NOT_WHOLE_BLOCKS = 5, /* "the size is not a whole number of blocks" (block calls) */
    ZORVANE_INVALID_ARGUMENT = 6  /* "invalid argument": a null pointer where one is needed or
                                   * with a nonzero size, a state not ready, decreasing
                                   * offsets, an output that overlaps an input */
} zorvane_status;

/* The library's version: these numbers at build time, zorvane_version() at
 * run time ("MAJOR.MINOR.PATCH", static storage). */
#define ZORVANE_VERSION_MAJOR 1
#define ZORVANE_VERSION_MINOR 0
#define ZORVANE_VERSION_PATCH 0
ZORVANE_API const char* zorvane_version(void);

/* A key_size that means: read the key up to its first zero byte. */
#define ZORVANE_TERMINATED ((size_t)-1)

/* Digits of an MD5 digest. */
#define ZORVANE_MD5_HEX_SIZE 32

/* The message of a status, in static storage, never NULL: "no error" for
 * ZORVANE_OK and "unknown status" for a value that is no status. */
ZORVANE_API const char* zorvane_status_message(zorvane_status status);

/* Hex digits that encrypting text_size bytes gives: 16 per started block of 8.
 * 0 for 0, and 0 when the size cannot be represented (a caller tells the two
 * apart by text_size). */
ZORVANE_API size_t zorvane_encrypted_size(size_t text_size);
/* At most this many plain bytes come out of hex_size hex digits: 8 per whole
 * block of 16 digits. */
ZORVANE_API size_t zorvane_decrypted_bound(size_t hex_size);

/* MD5 (RFC 1321) of the text: exactly 32 lowercase hex digits into `out`, no
 * terminator. */
ZORVANE_API zorvane_status zorvane_md5_hex(const void* text, size_t text_size, char out[ZORVANE_MD5_HEX_SIZE]);

/* The same digest of a text given in parts, for frames that work in chunks (a
 * long call that can be stopped between parts). The state is the caller's
 * memory; its fields are the library's. zorvane_md5_final writes the digest
 * of every part joined, as zorvane_md5_hex gives it for the whole text, and
 * wipes the state (all zero), which then needs zorvane_md5_init again:
 * zorvane_md5_update and zorvane_md5_final refuse a state that init has not
 * made ready (ZORVANE_INVALID_ARGUMENT), so a second final cannot give the
 * digest of a wiped state. */
typedef struct zorvane_md5_state {
    unsigned int words[4];     /* the chaining words A, B, C, D */
    unsigned long long size;   /* bytes taken in, modulo 2^64 */
    unsigned char pending[64]; /* the bytes of the block not yet complete */
    unsigned int ready;        /* a constant of the library's from init to final, else 0 */
} zorvane_md5_state;
ZORVANE_API zorvane_status zorvane_md5_init(zorvane_md5_state* state);
ZORVANE_API zorvane_status zorvane_md5_update(zorvane_md5_state* state, const void* text, size_t text_size);
ZORVANE_API zorvane_status zorvane_md5_final(zorvane_md5_state* state, char out[ZORVANE_MD5_HEX_SIZE]);

/* DES-ECB (FIPS 46-3) of the text zero-padded to whole 8-byte blocks, under the
 * key block, as uppercase hex: zorvane_encrypted_size(text_size) digits. */
ZORVANE_API zorvane_status zorvane_encrypt_hex(const void* text, size_t text_size, const void* key,
                                               size_t key_size, char* out, size_t out_capacity,
                                               size_t* out_size);
/* The inverse: at most zorvane_decrypted_bound(hex_size) plain bytes. Every
 * pair is converted before the key is read. */
ZORVANE_API zorvane_status zorvane_decrypt_hex(const char* hex, size_t hex_size, const void* key,
                                               size_t key_size, void* out, size_t out_capacity,
                                               size_t* out_size);

/* The round keys of one key, built once for many calls. */
typedef struct zorvane_cipher zorvane_cipher;
/* NULL when memory runs out, and for a null key with a nonzero key_size
 * (which is no key). key_size may be ZORVANE_TERMINATED (a null key is then
 * the empty key). */
ZORVANE_API zorvane_cipher* zorvane_cipher_new(const void* key, size_t key_size);
/* Wipes the round keys and frees the cipher; NULL is fine. */
ZORVANE_API void zorvane_cipher_free(zorvane_cipher* cipher);
/* zorvane_encrypt_hex and zorvane_decrypt_hex under the cipher's key. */
ZORVANE_API zorvane_status zorvane_cipher_encrypt_hex(const zorvane_cipher* cipher, const void* text,
                                                      size_t text_size, char* out, size_t out_capacity,
                                                      size_t* out_size);
ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex(const zorvane_cipher* cipher, const char* hex,
                                                      size_t hex_size, void* out, size_t out_capacity,
                                                      size_t* out_size);

/* The form of a hex cipher text, without a key: ZORVANE_HEX_WHOLE for an even
 * number of hex digits that makes whole 16-digit blocks; otherwise the first
 * problem in this order, and where it is (*position, counted in bytes from 1;
 * 0 for ZORVANE_HEX_WHOLE; `position` may be NULL). Only the first problem
 * makes decryption fail; the forgiving rules ignore the other two. A null
 * `hex` with a nonzero size is no text at all: ZORVANE_HEX_NO_TEXT, which
 * decryption refuses with ZORVANE_INVALID_ARGUMENT. */
typedef enum zorvane_hex_form {
    ZORVANE_HEX_WHOLE = 0,         /* well formed */
    ZORVANE_HEX_NOT_A_DIGIT = 1,   /* the first paired byte that is no hex digit */
    ZORVANE_HEX_UNPAIRED_LAST = 2, /* an odd count: the unpaired last byte, whatever it is */
    ZORVANE_HEX_PARTIAL_BLOCK = 3, /* the first digit after the last whole block */
    ZORVANE_HEX_NO_TEXT = 4        /* a null `hex` with a nonzero size (position 0) */
} zorvane_hex_form;
ZORVANE_API zorvane_hex_form zorvane_hex_check(const char* hex, size_t hex_size, size_t* position);

/* Bytes that a line of zorvane_hex_problem needs, its terminating zero included. */
#define ZORVANE_HEX_PROBLEM_SIZE 80
/* The first problem of zorvane_hex_check as one line of English, written into
 * `out` with a terminating zero; returns its length, or 0 (and writes "") for a
 * well-formed text. The lines:
 *     byte 5 is 'z', not a hex digit
 *     31 hex digits: the last one is unpaired     (N bytes: ... when that byte is no digit)
 *     8 hex digits after the last whole block
 *     no hex text: a null pointer with a size of 5      (ZORVANE_HEX_NO_TEXT)
 * A byte that is not printable ASCII, or is ' or \, is shown as \xNN. A null
 * `out` is given nothing: the call returns the line's length all the same. */
ZORVANE_API size_t zorvane_hex_problem(const char* hex, size_t hex_size, char out[ZORVANE_HEX_PROBLEM_SIZE]);
/* The same line for the whole text, for a caller that works in chunks and has
 * already found its first `checked` bytes to be hex digits (zorvane_hex_check
 * over whole chunks): those are not read again, so the call reads from the
 * chunk where a problem was found to the end. A `checked` beyond the pairs
 * counts as all of them; an unpaired last byte is always read. */
ZORVANE_API size_t zorvane_hex_problem_from(const char* hex, size_t hex_size, size_t checked,
                                            char out[ZORVANE_HEX_PROBLEM_SIZE]);

/* Whole blocks only, for frames that work in chunks (a long call that can be
 * cancelled between chunks): no padding, no refusal of a last zero byte, no
 * removal of trailing zeros. `size` must be a multiple of 8 and `hex_size` of
 * 16, else ZORVANE_NOT_WHOLE_BLOCKS; bad hex is ZORVANE_NOT_HEX. The encrypted
 * chunks joined are the text call's hex for the text padded once at its end;
 * the decrypted chunks joined, with their trailing zeros removed once at the
 * end, are the text call's plain text. */
ZORVANE_API zorvane_status zorvane_cipher_encrypt_blocks_hex(const zorvane_cipher* cipher, const void* blocks,
                                                             size_t size, char* out, size_t out_capacity,
                                                             size_t* out_size);
ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex_blocks(const zorvane_cipher* cipher, const char* hex,
                                                             size_t hex_size, void* out, size_t out_capacity,
                                                             size_t* out_size);

/* Batches: many texts in one call, for frames that hold a column or a file of
 * records. Text i is the bytes from `texts + offsets[i]` up to
 * `texts + offsets[i + 1]`: `offsets` has count + 1 entries, never
 * decreasing, and offsets[0] need not be 0 (`texts` may be NULL only when
 * every text is empty). Each text follows the rules of its one-text call,
 * byte for byte. The results go one after another into `out`;
 * out_offsets (count + 1 entries, required; the first is 0) says where each
 * begins and the last where they end; statuses (count entries) gives each
 * text's status. A refused text (ZORVANE_NOT_HEX, ZORVANE_LAST_CHAR_NULL)
 * gets an empty result and its own status while the others are done; the
 * call itself then still returns ZORVANE_OK. The call's own status follows
 * the order of the rules above, with the capacity judged against the sum of
 * the size function over the texts (zorvane_encrypted_size,
 * zorvane_decrypted_bound, ZORVANE_MD5_HEX_SIZE), a sum that cannot be
 * represented being ZORVANE_OUT_OF_MEMORY; when it fails, nothing of the
 * caller's memory is written. Inside, the blocks of many short texts are
 * enciphered together, in the same wide passes as one long text. */
ZORVANE_API zorvane_status zorvane_cipher_encrypt_hex_many(const zorvane_cipher* cipher, const void* texts,
                                                           const size_t* offsets, size_t count, char* out,
                                                           size_t out_capacity, size_t* out_offsets,
                                                           zorvane_status* statuses);
/* Decryption removes the trailing zero bytes of each text on its own. */
ZORVANE_API zorvane_status zorvane_cipher_decrypt_hex_many(const zorvane_cipher* cipher, const char* hexes,
                                                           const size_t* offsets, size_t count, void* out,
                                                           size_t out_capacity, size_t* out_offsets,
                                                           zorvane_status* statuses);
/* 32 lowercase digits per text, one after another (text i at 32 * i). */
ZORVANE_API zorvane_status zorvane_md5_hex_many(const void* texts, const size_t* offsets, size_t count, char* out,
                                                size_t out_capacity);

/* Streams: one long text in chunks of any size, as zorvane_md5_init, _update
 * and _final are for MD5, for frames that can stop between chunks. The
 * state is the caller's memory; its fields are the library's, and the cipher
 * must outlive it. _init makes a state ready; every _update gives out what
 * its size function (below) says, which depends only on the sizes given in
 * so far, never on the bytes; _final gives out the rest and wipes the state.
 * A failed _update or _final (any status but ZORVANE_OK, on a ready state)
 * ends the stream: the state is wiped and needs _init again, and what the
 * updates gave out before belongs to a text that was refused. The hex or
 * plain bytes given out, joined, are what the one-text call gives for the
 * chunks joined.
 *
 * Encryption keeps back the last 1 to 8 bytes given in (the partial block,
 * or the last whole one), so that _final can refuse a text that ends in a
 * zero byte (ZORVANE_LAST_CHAR_NULL) before that byte is enciphered; the hex
 * already given out is then that of the blocks before it, which the caller
 * discards with the text. _final gives out 16 digits, or none for the empty
 * text. */
typedef struct zorvane_encrypt_stream {
    const zorvane_cipher* cipher; /* the round keys */
    unsigned int ready;           /* a constant of the library's from init to final, else 0 */
    unsigned int held;            /* bytes in `pending`, 0 to 8 */
    unsigned char pending[8];     /* the plain bytes kept back */
} zorvane_encrypt_stream;
ZORVANE_API zorvane_status zorvane_encrypt_stream_init(zorvane_encrypt_stream* state, const zorvane_cipher* cipher);
/* Hex digits that an update of chunk_size bytes gives out now: 16 for each
 * block that it completes, but for the one kept back; 0 when that cannot be
 * represented (a chunk of more than 8 bytes always gives out some), or for a
 * state that is not ready. */
ZORVANE_API size_t zorvane_encrypt_stream_update_size(const zorvane_encrypt_stream* state, size_t chunk_size);
/* Hex digits that _final gives out: 16, or 0 when nothing was given in. */
ZORVANE_API size_t zorvane_encrypt_stream_final_size(const zorvane_encrypt_stream* state);
ZORVANE_API zorvane_status zorvane_encrypt_stream_update(zorvane_encrypt_stream* state, const void* chunk,
                                                         size_t chunk_size, char* out, size_t out_capacity,
                                                         size_t* out_size);
ZORVANE_API zorvane_status zorvane_encrypt_stream_final(zorvane_encrypt_stream* state, char* out,
                                                        size_t out_capacity, size_t* out_size);

/* Decryption gives out every whole block it has, 8 plain bytes for each 16
 * digits, and keeps the digits of a partial block. Each pair is checked in
 * the update that completes it: a pair with a byte that is no hex digit is
 * ZORVANE_NOT_HEX from that update, which gives out nothing; an odd last
 * byte is never read, and a partial last block is dropped. _final gives out
 * nothing (out may be NULL with out_capacity 0, and *out_size is 0) and
 * writes into *trailing_zeros (required) how many of the bytes given out, at
 * their end, are the zero bytes that the one-text call removes: the caller
 * cuts them once. That count is public (the length of the result); it is
 * kept without branching on the plain bytes. */
typedef struct zorvane_decrypt_stream {
    const zorvane_cipher* cipher; /* the round keys */
    unsigned long long zeros;     /* zero bytes at the end of what was given out */
    unsigned int ready;           /* a constant of the library's from init to final, else 0 */
    unsigned int held;            /* digits in `pending`, 0 to 15 */
    char pending[16];             /* the digits of the partial block */
} zorvane_decrypt_stream;
ZORVANE_API zorvane_status zorvane_decrypt_stream_init(zorvane_decrypt_stream* state, const zorvane_cipher* cipher);
/* Plain bytes that an update of chunk_size digits gives out now: 8 for each
 * block of 16 digits that it completes; 0 for a state that is not ready. */
ZORVANE_API size_t zorvane_decrypt_stream_update_size(const zorvane_decrypt_stream* state, size_t chunk_size);
ZORVANE_API zorvane_status zorvane_decrypt_stream_update(zorvane_decrypt_stream* state, const char* chunk,
                                                         size_t chunk_size, void* out, size_t out_capacity,
                                                         size_t* out_size);
ZORVANE_API zorvane_status zorvane_decrypt_stream_final(zorvane_decrypt_stream* state, void* out,
                                                        size_t out_capacity, size_t* out_size,
                                                        unsigned long long* trailing_zeros);

/* Zeroes `size` bytes in a way the compiler keeps; NULL with size 0 is fine. */
ZORVANE_API void zorvane_wipe(void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_CORE_H */

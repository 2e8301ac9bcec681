/* PostgreSQL frame: the text services as V1 functions over the core API.
 *
 * A text argument counts as the bytes it is stored as (the database
 * encoding); bytea as its bytes. Each result is a varlena sized with the
 * core's size functions, and the core writes straight into it. A failure is a
 * core status, or a plain text that `text` cannot hold; fail() is the one
 * place where either becomes a report: an error, or NULL from a try_ form when
 * the input was refused. Running out of memory and a result over the largest
 * value PostgreSQL holds are errors in every form.
 *
 * An input over one chunk is worked chunk by chunk, with a check for a cancel
 * or a timeout between chunks, through the core's stream, part and check
 * calls. */
#include "postgres.h"

#include <string.h>

#include <zorvane/core.h>

#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/memutils.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(zorvane_md5_print_string);
PG_FUNCTION_INFO_V1(zorvane_encry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_try_encry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_decry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_try_decry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_decry_str_hex_bytea);
PG_FUNCTION_INFO_V1(zorvane_try_decry_str_hex_bytea);
PG_FUNCTION_INFO_V1(zorvane_hex_cipher_problem);

/* Input bytes between two checks for an interrupt: a few milliseconds of
 * work. A multiple of 16, so that every chunk is whole blocks of hex and of
 * text alike. */
#define CHUNK ((size_t)1 << 20)

/* Argument n as a varlena of either header, detoasted only when it is
 * compressed or stored out of line: what PG_GETARG_VARLENA_PP gives, without
 * a call into the server for the plain values of nearly every row. */
static inline struct varlena* packed_arg(FunctionCallInfo fcinfo, int n) {
    struct varlena* value = (struct varlena*)DatumGetPointer(PG_GETARG_DATUM(n));
    return VARATT_IS_EXTERNAL(value) || VARATT_IS_COMPRESSED(value) ? pg_detoast_datum_packed(value) : value;
}

/* Whether a call refuses its input with an error (the plain forms) or with
 * NULL (the try_ forms). */
typedef enum Form { PLAIN, TRY } Form;

/* What a plain text may hold that `text` cannot. */
typedef enum TextProblem { TEXT_OK, TEXT_ZERO_BYTE, TEXT_NOT_IN_ENCODING } TextProblem;

/* Why a call gives no result: a status of the core, or (status ZORVANE_OK)
 * a plain text that `text` cannot hold. `hex` is the hex argument of a
 * decryption, for the position of a bad byte, and `checked` how many of its
 * first bytes were already found to be digits. */
typedef struct Failure {
    zorvane_status status;
    TextProblem text;
    const char* hex;
    size_t hex_size;
    size_t checked;
} Failure;

#define HEX_HINT                                                                                   \
    "try_decry_str_hex and try_decry_str_hex_bytea give NULL for such a value; "                \
    "hex_cipher_problem(hex) names the first problem of each hex text."
#define TEXT_HINT                                                                                  \
    "decry_str_hex_bytea gives the plain bytes; convert_from(decry_str_hex_bytea(...), "          \
    "'encoding') reads them as text in a given encoding. try_decry_str_hex gives NULL for such a " \
    "value."

/* The report of a failure. A try_ form gives NULL for a refused input; every
 * other failure leaves by ereport. */
static Datum fail(FunctionCallInfo fcinfo, Form form, const Failure* failure) {
    const zorvane_status status = failure->status;
    const bool refused = status == ZORVANE_NOT_HEX || status == ZORVANE_LAST_CHAR_NULL ||
                         (status == ZORVANE_OK && failure->text != TEXT_OK);
    if (refused && form == TRY) {
        PG_RETURN_NULL();
    }
    if (status == ZORVANE_NOT_HEX) {
        char problem[ZORVANE_HEX_PROBLEM_SIZE];
        zorvane_hex_problem_from(failure->hex, failure->hex_size, failure->checked, problem);
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION), errmsg("%s", zorvane_status_message(status)),
                        errdetail("%s", problem), errhint(HEX_HINT)));
    }
    if (status == ZORVANE_LAST_CHAR_NULL) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", zorvane_status_message(status)),
                        errhint("try_encry_str_hex gives NULL for such a text.")));
    }
    if (status == ZORVANE_OUT_OF_MEMORY) {
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("%s", zorvane_status_message(status))));
    }
    if (status != ZORVANE_OK) {
        /* The frame sizes every buffer and passes valid pointers: this is a fault of ours. */
        ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR), errmsg_internal("%s", zorvane_status_message(status))));
    }
    if (failure->text == TEXT_ZERO_BYTE) {
        ereport(ERROR, (errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
                        errmsg("decrypted text holds a zero byte, which text cannot hold"), errhint(TEXT_HINT)));
    }
    ereport(ERROR, (errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
                    errmsg("decrypted text is not valid in the database encoding %s", GetDatabaseEncodingName()),
                    errhint(TEXT_HINT)));
    PG_RETURN_NULL(); /* not reached */
}

static Datum fail_status(FunctionCallInfo fcinfo, Form form, zorvane_status status, const char* hex,
                         size_t hex_size) {
    const Failure failure = {status, TEXT_OK, hex, hex_size, 0};
    return fail(fcinfo, form, &failure);
}

/* The round keys of the last key a call site saw, in fn_extra, so that a
 * query with one key builds them once. The key itself is kept (in fn_mcxt) to
 * tell a new key from it: what the round keys make of a key is the core's
 * business. The reset callback of fn_mcxt frees the round keys (which wipes
 * them) and wipes the key when the query is done, whether it succeeds or
 * fails. */
typedef struct KeyCache {
    MemoryContextCallback callback;
    zorvane_cipher* cipher;
    char* key;       /* key_size bytes of the key, in a block of key_room */
    size_t key_size;
    size_t key_room;
} KeyCache;

static void wipe_key(KeyCache* cache) {
    zorvane_cipher_free(cache->cipher);
    cache->cipher = NULL;
    zorvane_wipe(cache->key, cache->key_size);
    cache->key_size = 0;
}

static void forget_key(void* arg) { wipe_key((KeyCache*)arg); }

/* Whether the cache holds round keys of this key. The bytes are compared
 * without a branch on them; the size is no secret. */
static inline bool same_key(const KeyCache* cache, const char* data, size_t size) {
    unsigned char difference = 0;
    size_t i;

    if (cache->cipher == NULL || size != cache->key_size) {
        return false;
    }
    for (i = 0; i < size; i++) {
        difference |= (unsigned char)(cache->key[i] ^ data[i]);
    }
    return difference == 0;
}

/* The round keys of a key that the cache does not hold: built, and the key
 * kept beside them. */
static pg_noinline const zorvane_cipher* new_cipher(FunctionCallInfo fcinfo, const char* data, size_t size) {
    KeyCache* cache = (KeyCache*)fcinfo->flinfo->fn_extra;

    if (cache == NULL) {
        cache = MemoryContextAllocZero(fcinfo->flinfo->fn_mcxt, sizeof *cache);
        cache->callback.func = forget_key;
        cache->callback.arg = cache;
        MemoryContextRegisterResetCallback(fcinfo->flinfo->fn_mcxt, &cache->callback);
        fcinfo->flinfo->fn_extra = cache;
    }
    wipe_key(cache);
    if (size > cache->key_room) {
        if (cache->key != NULL) {
            pfree(cache->key);
        }
        cache->key = NULL; /* empty, should the allocation fail */
        cache->key_room = 0;
        cache->key = MemoryContextAlloc(fcinfo->flinfo->fn_mcxt, size);
        cache->key_room = size;
    }
    cache->cipher = zorvane_cipher_new(data, size);
    if (cache->cipher != NULL && size > 0) {
        memcpy(cache->key, data, size);
        cache->key_size = size;
    }
    if (cache->cipher == NULL) {
        fail_status(fcinfo, PLAIN, ZORVANE_OUT_OF_MEMORY, NULL, 0);
    }
    return cache->cipher;
}

/* The round keys of this row's key: on every row but those where the key
 * changes, one comparison with the key the cache holds. */
static inline const zorvane_cipher* cipher_for(FunctionCallInfo fcinfo, const struct varlena* key) {
    const KeyCache* cache = (const KeyCache*)fcinfo->flinfo->fn_extra;
    const char* data = VARDATA_ANY(key);
    const size_t size = VARSIZE_ANY_EXHDR(key);

    if (likely(cache != NULL && same_key(cache, data, size))) {
        return cache->cipher;
    }
    return new_cipher(fcinfo, data, size);
}

/* The varlena result for `size` bytes of data, checked against the largest
 * value PostgreSQL can hold before anything is computed. */
static struct varlena* new_result(size_t size, const char* what) {
    struct varlena* result;
    if (size > MaxAllocSize - VARHDRSZ) {
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("%s would exceed the largest value PostgreSQL can hold", what)));
    }
    result = (struct varlena*)palloc(VARHDRSZ + size);
    SET_VARSIZE(result, VARHDRSZ + size);
    return result;
}

/* The digest of a text over one chunk, taken in parts of a chunk. The state
 * holds up to a block of the text: wiped whether the parts end or a cancel
 * leaves between them. */
static pg_noinline zorvane_status md5_long(const char* text, size_t size, char out[ZORVANE_MD5_HEX_SIZE]) {
    zorvane_md5_state state;
    volatile zorvane_status status;

    PG_TRY();
    {
        size_t at, n;

        status = zorvane_md5_init(&state);
        for (at = 0; status == ZORVANE_OK && at < size; at += n) {
            n = Min(CHUNK, size - at);
            CHECK_FOR_INTERRUPTS();
            status = zorvane_md5_update(&state, text + at, n);
        }
        if (status == ZORVANE_OK) {
            status = zorvane_md5_final(&state, out);
        }
    }
    PG_CATCH();
    {
        zorvane_wipe(&state, sizeof state);
        PG_RE_THROW();
    }
    PG_END_TRY();
    zorvane_wipe(&state, sizeof state);
    return status;
}

Datum zorvane_md5_print_string(PG_FUNCTION_ARGS) {
    struct varlena* text = packed_arg(fcinfo, 0);
    const size_t size = VARSIZE_ANY_EXHDR(text);
    struct varlena* result = new_result(ZORVANE_MD5_HEX_SIZE, "digest");
    zorvane_status status;

    if (likely(size <= CHUNK)) {
        status = zorvane_md5_hex(VARDATA_ANY(text), size, VARDATA(result));
    } else {
        status = md5_long(VARDATA_ANY(text), size, VARDATA(result));
    }
    if (unlikely(status != ZORVANE_OK)) {
        return fail_status(fcinfo, PLAIN, status, NULL, 0);
    }
    PG_RETURN_TEXT_P(result);
}

/* The text call's hex of a text over one chunk, through the core's stream:
 * the stream keeps a text's last bytes back, pads them and refuses a last
 * zero byte at its end. It holds a few plain bytes between chunks, wiped
 * whether the chunks end or a cancel leaves between them; the hex is no
 * secret. */
static pg_noinline zorvane_status encrypt_long(const zorvane_cipher* cipher, const char* text, size_t size,
                                               char* out, size_t capacity) {
    zorvane_encrypt_stream stream;
    volatile zorvane_status status;

    PG_TRY();
    {
        size_t at, n, written = 0, given = 0;

        status = zorvane_encrypt_stream_init(&stream, cipher);
        for (at = 0; status == ZORVANE_OK && at < size; at += n) {
            n = Min(CHUNK, size - at);
            CHECK_FOR_INTERRUPTS();
            status = zorvane_encrypt_stream_update(&stream, text + at, n, out + written, capacity - written,
                                                   &given);
            written += given;
        }
        if (status == ZORVANE_OK) {
            status = zorvane_encrypt_stream_final(&stream, out + written, capacity - written, NULL);
        }
    }
    PG_CATCH();
    {
        zorvane_wipe(&stream, sizeof stream);
        PG_RE_THROW();
    }
    PG_END_TRY();
    zorvane_wipe(&stream, sizeof stream);
    return status;
}

static Datum encrypt(FunctionCallInfo fcinfo, Form form) {
    struct varlena* text = packed_arg(fcinfo, 0);
    struct varlena* key = packed_arg(fcinfo, 1);
    const size_t size = VARSIZE_ANY_EXHDR(text);
    const size_t hex_size = zorvane_encrypted_size(size);
    struct varlena* result = new_result(hex_size, "cipher text");
    const zorvane_cipher* cipher = cipher_for(fcinfo, key);
    zorvane_status status;

    /* A text of one chunk is one call of the core, which cannot be left
     * half-way and wipes what it copied of the text itself. */
    if (likely(size <= CHUNK)) {
        status = zorvane_cipher_encrypt_hex(cipher, VARDATA_ANY(text), size, VARDATA(result), hex_size, NULL);
    } else {
        status = encrypt_long(cipher, VARDATA_ANY(text), size, VARDATA(result), hex_size);
    }
    if (unlikely(status != ZORVANE_OK)) {
        pfree(result);
        return fail_status(fcinfo, form, status, NULL, 0);
    }
    PG_RETURN_TEXT_P(result);
}

/* encry_str_hex and try_encry_str_hex, for each of text and bytea as text and as key */
Datum zorvane_encry_str_hex(PG_FUNCTION_ARGS) { return encrypt(fcinfo, PLAIN); }
Datum zorvane_try_encry_str_hex(PG_FUNCTION_ARGS) { return encrypt(fcinfo, TRY); }

/* The text call's plain bytes of hex over one chunk: every pair checked
 * first, so that bad hex is refused before any block is deciphered, as the
 * text call does; then the core's stream, chunk by chunk, whose end says how
 * many trailing zeros to cut. *written counts the plain bytes in `out` at
 * every check for an interrupt, for the caller to wipe if one leaves the
 * call. On bad hex, *checked counts the bytes before the chunk that holds the
 * bad one. */
static zorvane_status decrypt_chunked(const zorvane_cipher* cipher, const char* hex, size_t hex_size, char* out,
                                      size_t capacity, volatile size_t* written, size_t* checked) {
    const size_t paired = hex_size / 2 * 2;
    zorvane_decrypt_stream stream;
    unsigned long long zeros = 0;
    size_t at, n, size = 0, given = 0;
    zorvane_status status;

    for (at = 0; at < paired; at += n) {
        n = Min(CHUNK, paired - at);
        CHECK_FOR_INTERRUPTS();
        if (zorvane_hex_check(hex + at, n, NULL) == ZORVANE_HEX_NOT_A_DIGIT) {
            *checked = at;
            return ZORVANE_NOT_HEX;
        }
    }
    /* The stream holds hex digits and a count of zeros: nothing to wipe. */
    status = zorvane_decrypt_stream_init(&stream, cipher);
    for (at = 0; status == ZORVANE_OK && at < hex_size; at += n) {
        n = Min(CHUNK, hex_size - at);
        *written = size;
        CHECK_FOR_INTERRUPTS();
        status = zorvane_decrypt_stream_update(&stream, hex + at, n, out + size, capacity - size, &given);
        size += given;
    }
    if (status == ZORVANE_OK) {
        status = zorvane_decrypt_stream_final(&stream, NULL, 0, NULL, &zeros);
    }
    if (status != ZORVANE_OK) {
        zorvane_wipe(out, size);
        *written = 0;
        return status;
    }
    /* the cut bytes are zeros: nothing of them to wipe */
    size -= (size_t)zeros;
    *written = size;
    return ZORVANE_OK;
}

/* Whether `text` of the database encoding can hold these bytes, checked in
 * chunks; a chunk that ends inside a character hands it to the next. */
static TextProblem text_problem(const char* data, size_t size) {
    const int encoding = GetDatabaseEncoding();
    size_t at = 0;

    if (memchr(data, '\0', size) != NULL) {
        return TEXT_ZERO_BYTE;
    }
    while (at < size) {
        const size_t n = Min(CHUNK, size - at);
        const size_t valid = (size_t)pg_encoding_verifymbstr(encoding, data + at, (int)n);
        if (valid < n && (at + n == size || n - valid >= MAX_MULTIBYTE_CHAR_LEN)) {
            return TEXT_NOT_IN_ENCODING;
        }
        at += valid;
        if (at < size) {
            CHECK_FOR_INTERRUPTS();
        }
    }
    return TEXT_OK;
}

/* Whether every byte is ASCII and none is zero: text of any server encoding
 * holds such bytes, since every one of them extends ASCII. Eight bytes at a
 * time, with no branch on the plain text and no copy of it: a byte over 127
 * sets its high bit in the word, a zero byte sets it in (word - ones) & ~word;
 * the last bytes one by one, where b | (b - 1) has bit 7 set for exactly
 * those. */
static inline bool plain_ascii(const char* data, size_t size) {
    const uint64 ones = UINT64CONST(0x0101010101010101);
    const uint64 highs = UINT64CONST(0x8080808080808080);
    uint64 flags = 0;
    size_t at;

    for (at = 0; size - at >= sizeof(uint64); at += sizeof(uint64)) {
        uint64 word;
        memcpy(&word, data + at, sizeof word);
        flags |= word | ((word - ones) & ~word);
    }
    for (; at < size; at++) {
        const uint64 byte = (unsigned char)data[at];
        flags |= byte | (byte - 1);
    }
    return (flags & highs) == 0;
}

/* A value over one chunk: a cancel between chunks must not leave plain text
 * behind in memory that goes back to the allocator. Gives the plain bytes'
 * size. */
static pg_noinline size_t decrypt_long(const zorvane_cipher* cipher, const char* hex, size_t hex_size, char* out,
                                       size_t capacity, bool as_text, Failure* failure) {
    volatile size_t size = 0;

    PG_TRY();
    {
        failure->status = decrypt_chunked(cipher, hex, hex_size, out, capacity, &size, &failure->checked);
        if (failure->status == ZORVANE_OK && as_text) {
            failure->text = text_problem(out, size);
        }
    }
    PG_CATCH();
    {
        zorvane_wipe(out, size);
        PG_RE_THROW();
    }
    PG_END_TRY();
    return size;
}

static Datum decrypt(FunctionCallInfo fcinfo, Form form, bool as_text) {
    struct varlena* hex = packed_arg(fcinfo, 0);
    struct varlena* key = packed_arg(fcinfo, 1);
    const char* hex_data = VARDATA_ANY(hex);
    const size_t hex_size = VARSIZE_ANY_EXHDR(hex);
    const size_t bound = zorvane_decrypted_bound(hex_size);
    struct varlena* result = new_result(bound, "plain text");
    const zorvane_cipher* cipher = cipher_for(fcinfo, key);
    char* plain = VARDATA(result);
    size_t size = 0;
    Failure failure = {ZORVANE_OK, TEXT_OK, hex_data, hex_size, 0};

    if (likely(hex_size <= CHUNK)) {
        /* One call of the core and one look at the bytes it gave: nothing
         * here checks for an interrupt or raises an error, so nothing can
         * leave between the two with plain text in the result. */
        failure.status = zorvane_cipher_decrypt_hex(cipher, hex_data, hex_size, plain, bound, &size);
        if (failure.status == ZORVANE_OK && as_text && !plain_ascii(plain, size)) {
            failure.text = text_problem(plain, size);
        }
    } else {
        size = decrypt_long(cipher, hex_data, hex_size, plain, bound, as_text, &failure);
    }
    if (unlikely(failure.status != ZORVANE_OK || failure.text != TEXT_OK)) {
        zorvane_wipe(plain, size);
        pfree(result);
        return fail(fcinfo, form, &failure);
    }
    SET_VARSIZE(result, VARHDRSZ + size);
    PG_RETURN_POINTER(result);
}

/* decry_str_hex(_bytea) and their try_ forms, for a text or bytea key */
Datum zorvane_decry_str_hex(PG_FUNCTION_ARGS) { return decrypt(fcinfo, PLAIN, true); }
Datum zorvane_try_decry_str_hex(PG_FUNCTION_ARGS) { return decrypt(fcinfo, TRY, true); }
Datum zorvane_decry_str_hex_bytea(PG_FUNCTION_ARGS) { return decrypt(fcinfo, PLAIN, false); }
Datum zorvane_try_decry_str_hex_bytea(PG_FUNCTION_ARGS) { return decrypt(fcinfo, TRY, false); }

/* NULL for a well-formed hex cipher text, else the core's line for its first
 * problem. Every chunk but the last is whole blocks, where only a bad digit
 * can be; the line, which counts from the start of the whole text, is then
 * made from the chunk that holds it (or the last one) on. */
Datum zorvane_hex_cipher_problem(PG_FUNCTION_ARGS) {
    struct varlena* hex = packed_arg(fcinfo, 0);
    const char* data = VARDATA_ANY(hex);
    const size_t hex_size = VARSIZE_ANY_EXHDR(hex);
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    size_t at, size;

    for (at = 0; hex_size - at > CHUNK; at += CHUNK) {
        CHECK_FOR_INTERRUPTS();
        if (zorvane_hex_check(data + at, CHUNK, NULL) == ZORVANE_HEX_NOT_A_DIGIT) {
            break;
        }
    }
    size = zorvane_hex_problem_from(data, hex_size, at, line);
    if (size == 0) {
        PG_RETURN_NULL();
    }
    PG_RETURN_TEXT_P(cstring_to_text_with_len(line, (int)size));
}

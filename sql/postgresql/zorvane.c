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
static bool same_key(const KeyCache* cache, const char* data, size_t size) {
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

static const zorvane_cipher* cipher_for(FunctionCallInfo fcinfo, const struct varlena* key) {
    KeyCache* cache = (KeyCache*)fcinfo->flinfo->fn_extra;
    const char* data = VARDATA_ANY(key);
    const size_t size = VARSIZE_ANY_EXHDR(key);

    if (cache == NULL) {
        cache = MemoryContextAllocZero(fcinfo->flinfo->fn_mcxt, sizeof *cache);
        cache->callback.func = forget_key;
        cache->callback.arg = cache;
        MemoryContextRegisterResetCallback(fcinfo->flinfo->fn_mcxt, &cache->callback);
        fcinfo->flinfo->fn_extra = cache;
    }
    if (!same_key(cache, data, size)) {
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
    }
    if (cache->cipher == NULL) {
        fail_status(fcinfo, PLAIN, ZORVANE_OUT_OF_MEMORY, NULL, 0);
    }
    return cache->cipher;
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

/* The digest of a long text, taken in parts of a chunk. */
static zorvane_status md5_chunked(zorvane_md5_state* state, const char* text, size_t size,
                                  char out[ZORVANE_MD5_HEX_SIZE]) {
    size_t at, n;
    zorvane_status status = zorvane_md5_init(state);

    for (at = 0; status == ZORVANE_OK && at < size; at += n) {
        n = Min(CHUNK, size - at);
        CHECK_FOR_INTERRUPTS();
        status = zorvane_md5_update(state, text + at, n);
    }
    return status == ZORVANE_OK ? zorvane_md5_final(state, out) : status;
}

Datum zorvane_md5_print_string(PG_FUNCTION_ARGS) {
    struct varlena* text = PG_GETARG_VARLENA_PP(0);
    const size_t size = VARSIZE_ANY_EXHDR(text);
    struct varlena* result = new_result(ZORVANE_MD5_HEX_SIZE, "digest");
    zorvane_md5_state state;
    volatile zorvane_status status;

    if (size <= CHUNK) {
        status = zorvane_md5_hex(VARDATA_ANY(text), size, VARDATA(result));
    } else {
        /* The state holds up to a block of the text: wiped whether the parts
         * end or a cancel leaves between them. */
        PG_TRY();
        {
            status = md5_chunked(&state, VARDATA_ANY(text), size, VARDATA(result));
        }
        PG_CATCH();
        {
            zorvane_wipe(&state, sizeof state);
            PG_RE_THROW();
        }
        PG_END_TRY();
        zorvane_wipe(&state, sizeof state);
    }
    if (status != ZORVANE_OK) {
        return fail_status(fcinfo, PLAIN, status, NULL, 0);
    }
    PG_RETURN_TEXT_P(result);
}

/* The text call's hex of `size` bytes, through the core's stream when it is
 * long: the stream keeps a text's last bytes back, pads them and refuses a
 * last zero byte at its end. The stream holds a few plain bytes between
 * chunks, which the caller wipes if a cancel leaves the call; the hex is no
 * secret. */
static zorvane_status encrypt_chunked(zorvane_encrypt_stream* stream, const zorvane_cipher* cipher,
                                      const char* text, size_t size, char* out, size_t capacity) {
    size_t at, n, written = 0, given = 0;
    zorvane_status status;

    if (size <= CHUNK) {
        return zorvane_cipher_encrypt_hex(cipher, text, size, out, capacity, NULL);
    }
    status = zorvane_encrypt_stream_init(stream, cipher);
    for (at = 0; status == ZORVANE_OK && at < size; at += n) {
        n = Min(CHUNK, size - at);
        CHECK_FOR_INTERRUPTS();
        status = zorvane_encrypt_stream_update(stream, text + at, n, out + written, capacity - written, &given);
        written += given;
    }
    if (status == ZORVANE_OK) {
        status = zorvane_encrypt_stream_final(stream, out + written, capacity - written, NULL);
    }
    return status;
}

static Datum encrypt(FunctionCallInfo fcinfo, Form form) {
    struct varlena* text = PG_GETARG_VARLENA_PP(0);
    struct varlena* key = PG_GETARG_VARLENA_PP(1);
    const size_t size = VARSIZE_ANY_EXHDR(text);
    const size_t hex_size = zorvane_encrypted_size(size);
    struct varlena* result = new_result(hex_size, "cipher text");
    const zorvane_cipher* cipher = cipher_for(fcinfo, key);
    zorvane_encrypt_stream stream;
    volatile zorvane_status status;

    PG_TRY();
    {
        status = encrypt_chunked(&stream, cipher, VARDATA_ANY(text), size, VARDATA(result), hex_size);
    }
    PG_CATCH();
    {
        zorvane_wipe(&stream, sizeof stream);
        PG_RE_THROW();
    }
    PG_END_TRY();
    zorvane_wipe(&stream, sizeof stream);
    if (status != ZORVANE_OK) {
        pfree(result);
        return fail_status(fcinfo, form, status, NULL, 0);
    }
    PG_RETURN_TEXT_P(result);
}

/* encry_str_hex and try_encry_str_hex, for each of text and bytea as text and as key */
Datum zorvane_encry_str_hex(PG_FUNCTION_ARGS) { return encrypt(fcinfo, PLAIN); }
Datum zorvane_try_encry_str_hex(PG_FUNCTION_ARGS) { return encrypt(fcinfo, TRY); }

/* The text call's plain bytes of `hex_size` hex digits, in chunks when it is
 * long: every pair checked first, so that bad hex is refused before any block
 * is deciphered, as the text call does; then the core's stream, chunk by
 * chunk, whose end says how many trailing zeros to cut. *written counts the
 * plain bytes in `out` at every check for an interrupt, for the caller to
 * wipe if one leaves the call. On bad hex, *checked counts the bytes before
 * the chunk that holds the bad one. */
static zorvane_status decrypt_chunked(const zorvane_cipher* cipher, const char* hex, size_t hex_size, char* out,
                                      size_t capacity, volatile size_t* written, size_t* checked) {
    const size_t paired = hex_size / 2 * 2;
    zorvane_decrypt_stream stream;
    unsigned long long zeros = 0;
    size_t at, n, size = 0, given = 0;
    zorvane_status status;

    if (hex_size <= CHUNK) {
        status = zorvane_cipher_decrypt_hex(cipher, hex, hex_size, out, capacity, &size);
        *written = size;
        return status;
    }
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

static Datum decrypt(FunctionCallInfo fcinfo, Form form, bool as_text) {
    struct varlena* hex = PG_GETARG_VARLENA_PP(0);
    struct varlena* key = PG_GETARG_VARLENA_PP(1);
    const char* hex_data = VARDATA_ANY(hex);
    const size_t hex_size = VARSIZE_ANY_EXHDR(hex);
    const size_t bound = zorvane_decrypted_bound(hex_size);
    struct varlena* result = new_result(bound, "plain text");
    const zorvane_cipher* cipher = cipher_for(fcinfo, key);
    char* plain = VARDATA(result);
    volatile size_t size = 0;
    Failure failure = {ZORVANE_OK, TEXT_OK, hex_data, hex_size, 0};

    /* A cancel between chunks must not leave plain text behind in memory that
     * goes back to the allocator. */
    PG_TRY();
    {
        failure.status = decrypt_chunked(cipher, hex_data, hex_size, plain, bound, &size, &failure.checked);
        if (failure.status == ZORVANE_OK && as_text) {
            failure.text = text_problem(plain, size);
        }
    }
    PG_CATCH();
    {
        zorvane_wipe(plain, size);
        PG_RE_THROW();
    }
    PG_END_TRY();
    if (failure.status != ZORVANE_OK || failure.text != TEXT_OK) {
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
    struct varlena* hex = PG_GETARG_VARLENA_PP(0);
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

/* PostgreSQL frame: the three text services as V1 functions.
 *
 * A text argument counts as the bytes it is stored as (the database
 * encoding); bytea as its bytes. The services run in text_services.cpp and
 * return a status; only this file reports errors, since ereport leaves by
 * longjmp, which no C++ frame may see. Results are palloc'd here, sized
 * before the call. */
#include "postgres.h"

#include <string.h>

#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "utils/builtins.h"
#include "utils/memutils.h"

#include "text_services.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(zorvane_md5_print_string);
PG_FUNCTION_INFO_V1(zorvane_encry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_decry_str_hex);
PG_FUNCTION_INFO_V1(zorvane_decry_str_hex_bytea);

/* The round keys of the last key a call site saw, in fn_extra, so that a
 * query with one key builds them once. Only the key block (the key
 * zero-padded to 8 bytes, then its first 8) decides the round keys, so it is
 * what a new key is compared with. The reset callback of fn_mcxt frees the
 * round keys (which wipes them) and wipes the block when the query is done,
 * whether it succeeds or fails. */
typedef struct KeyCache {
    MemoryContextCallback callback;
    ZvCipher* cipher;
    char block[8];
} KeyCache;

static void forget_key(void* arg) {
    KeyCache* cache = (KeyCache*)arg;
    zv_cipher_free(cache->cipher);
    cache->cipher = NULL;
    explicit_bzero(cache->block, sizeof cache->block);
}

static void report_out_of_memory(void) {
    ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory")));
}

static const ZvCipher* cipher_for(FunctionCallInfo fcinfo, const char* key, size_t size) {
    KeyCache* cache = (KeyCache*)fcinfo->flinfo->fn_extra;
    char block[8] = {0};

    if (cache == NULL) {
        cache = MemoryContextAllocZero(fcinfo->flinfo->fn_mcxt, sizeof *cache);
        cache->callback.func = forget_key;
        cache->callback.arg = cache;
        MemoryContextRegisterResetCallback(fcinfo->flinfo->fn_mcxt, &cache->callback);
        fcinfo->flinfo->fn_extra = cache;
    }
    memcpy(block, key, size < sizeof block ? size : sizeof block);
    if (cache->cipher == NULL || memcmp(block, cache->block, sizeof block) != 0) {
        forget_key(cache);
        cache->cipher = zv_cipher_new(key, size);
        if (cache->cipher == NULL) {
            explicit_bzero(block, sizeof block);
            report_out_of_memory();
        }
        memcpy(cache->block, block, sizeof block);
    }
    explicit_bzero(block, sizeof block);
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

Datum zorvane_md5_print_string(PG_FUNCTION_ARGS) {
    struct varlena* text = PG_GETARG_VARLENA_PP(0);
    struct varlena* result = new_result(ZV_MD5_HEX_SIZE, "digest");
    if (zv_md5(VARDATA_ANY(text), VARSIZE_ANY_EXHDR(text), VARDATA(result)) != ZV_OK) {
        report_out_of_memory();
    }
    PG_RETURN_TEXT_P(result);
}

/* encry_str_hex(text, text) and encry_str_hex(bytea, bytea) */
Datum zorvane_encry_str_hex(PG_FUNCTION_ARGS) {
    struct varlena* text = PG_GETARG_VARLENA_PP(0);
    struct varlena* key = PG_GETARG_VARLENA_PP(1);
    const size_t size = VARSIZE_ANY_EXHDR(text);
    const size_t hex_size = zv_encrypted_size(size);
    const ZvCipher* cipher = cipher_for(fcinfo, VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key));
    struct varlena* result;
    char message[ZV_MESSAGE_SIZE];
    ZvStatus status;

    if (hex_size == 0 && size != 0) {
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg("cipher text too long")));
    }
    result = new_result(hex_size, "cipher text");
    status = zv_encrypt(cipher, VARDATA_ANY(text), size, VARDATA(result), message);
    if (status == ZV_BAD_INPUT) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message)));
    } else if (status != ZV_OK) {
        report_out_of_memory();
    }
    PG_RETURN_TEXT_P(result);
}

/* The plain bytes of hex under key, in a varlena; the caller checks them. */
static struct varlena* decrypt(FunctionCallInfo fcinfo) {
    struct varlena* hex = PG_GETARG_VARLENA_PP(0);
    struct varlena* key = PG_GETARG_VARLENA_PP(1);
    const size_t hex_size = VARSIZE_ANY_EXHDR(hex);
    const ZvCipher* cipher = cipher_for(fcinfo, VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key));
    struct varlena* result = new_result(zv_decrypted_bound(hex_size), "plain text");
    char message[ZV_MESSAGE_SIZE];
    size_t size = 0;
    const ZvStatus status =
        zv_decrypt(cipher, VARDATA_ANY(hex), hex_size, VARDATA(result), &size, message);

    if (status == ZV_BAD_INPUT) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION), errmsg("%s", message)));
    } else if (status != ZV_OK) {
        report_out_of_memory();
    }
    SET_VARSIZE(result, VARHDRSZ + size);
    return result;
}

#define DECRYPTED_TEXT_HINT                                                              \
    "decry_str_hex_bytea gives the plain bytes; convert_from(decry_str_hex_bytea(...), "   \
    "'encoding') reads them as text in a given encoding."

Datum zorvane_decry_str_hex(PG_FUNCTION_ARGS) {
    struct varlena* result = decrypt(fcinfo);
    char* data = VARDATA(result);
    const int size = (int)(VARSIZE(result) - VARHDRSZ);

    /* text can hold neither a zero byte nor bytes invalid in the database
     * encoding; returning them would store a value that later reads fail on. */
    if (memchr(data, '\0', size) != NULL) {
        explicit_bzero(data, size);
        ereport(ERROR, (errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
                        errmsg("decrypted text holds a zero byte, which text cannot hold"),
                        errhint(DECRYPTED_TEXT_HINT)));
    }
    if (!pg_verifymbstr(data, size, true)) {
        explicit_bzero(data, size);
        ereport(ERROR, (errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
                        errmsg("decrypted text is not valid in the database encoding %s",
                               GetDatabaseEncodingName()),
                        errhint(DECRYPTED_TEXT_HINT)));
    }
    PG_RETURN_TEXT_P(result);
}

Datum zorvane_decry_str_hex_bytea(PG_FUNCTION_ARGS) { PG_RETURN_BYTEA_P(decrypt(fcinfo)); }

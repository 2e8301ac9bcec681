-- Zorvane 1.2.0 text services: MD5 digests and DES-ECB hex cipher text of
-- legacy data, each function with its description. Types are
-- schema-qualified; the functions go to the extension's schema.
\echo Use "CREATE EXTENSION zorvane" to load this file. \quit

CREATE FUNCTION md5_print_string(pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_md5_print_string'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION md5_print_string(pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_md5_print_string'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION encry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION encry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION hex_cipher_problem(pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_hex_cipher_problem'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION md5_print_string(pg_catalog.text) IS
    'MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits';
COMMENT ON FUNCTION md5_print_string(pg_catalog.bytea) IS
    'MD5 digest (RFC 1321) of the bytes, as 32 lowercase hex digits';
COMMENT ON FUNCTION encry_str_hex(pg_catalog.text, pg_catalog.text) IS
    'DES-ECB of the text zero-padded to 8-byte blocks under the key block, as uppercase hex. Raises for a text that ends in a zero byte';
COMMENT ON FUNCTION encry_str_hex(pg_catalog.text, pg_catalog.bytea) IS
    'DES-ECB of the text zero-padded to 8-byte blocks under the key block, as uppercase hex. Raises for a text that ends in a zero byte';
COMMENT ON FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.text) IS
    'DES-ECB of the text zero-padded to 8-byte blocks under the key block, as uppercase hex. Raises for a text that ends in a zero byte';
COMMENT ON FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) IS
    'DES-ECB of the text zero-padded to 8-byte blocks under the key block, as uppercase hex. Raises for a text that ends in a zero byte';
COMMENT ON FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.text) IS
    'encry_str_hex, or NULL for a text that ends in a zero byte';
COMMENT ON FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.bytea) IS
    'encry_str_hex, or NULL for a text that ends in a zero byte';
COMMENT ON FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.text) IS
    'encry_str_hex, or NULL for a text that ends in a zero byte';
COMMENT ON FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) IS
    'encry_str_hex, or NULL for a text that ends in a zero byte';
COMMENT ON FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.text) IS
    'the plain text of DES-ECB hex, trailing zero bytes removed. Raises for bad hex and for bytes a text of this database cannot hold';
COMMENT ON FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.bytea) IS
    'the plain text of DES-ECB hex, trailing zero bytes removed. Raises for bad hex and for bytes a text of this database cannot hold';
COMMENT ON FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.text) IS
    'decry_str_hex, or NULL for bad hex and for bytes a text of this database cannot hold';
COMMENT ON FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.bytea) IS
    'decry_str_hex, or NULL for bad hex and for bytes a text of this database cannot hold';
COMMENT ON FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) IS
    'the plain bytes of DES-ECB hex, trailing zero bytes removed. Raises for bad hex';
COMMENT ON FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) IS
    'the plain bytes of DES-ECB hex, trailing zero bytes removed. Raises for bad hex';
COMMENT ON FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) IS
    'decry_str_hex_bytea, or NULL for bad hex';
COMMENT ON FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) IS
    'decry_str_hex_bytea, or NULL for bad hex';
COMMENT ON FUNCTION hex_cipher_problem(pg_catalog.text) IS
    'NULL for a well-formed hex cipher text, else one line saying what is wrong and where';

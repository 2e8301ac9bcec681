-- Zorvane 1.1.0: try_ forms that give NULL for an input the plain form
-- refuses, hex_cipher_problem, and every pairing of text and bytea for the
-- text and the key. Types are schema-qualified; the functions go to the
-- extension's schema.
\echo Use "ALTER EXTENSION zorvane UPDATE TO '1.1.0'" to load this file. \quit

-- encryption: the two pairings 1.0.0 lacks, then the try_ form of all four
CREATE FUNCTION encry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_encry_str_hex(pg_catalog.bytea, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- decryption: the hex is text, the key text or bytea
CREATE FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION try_decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_try_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- NULL for a well-formed hex cipher text, else its first problem
CREATE FUNCTION hex_cipher_problem(pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_hex_cipher_problem'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

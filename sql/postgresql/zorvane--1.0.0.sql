-- Zorvane text services: MD5 digests and DES-ECB hex cipher text of legacy data.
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
CREATE FUNCTION encry_str_hex(pg_catalog.bytea, pg_catalog.bytea) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_encry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION decry_str_hex(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.text
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION decry_str_hex_bytea(pg_catalog.text, pg_catalog.bytea) RETURNS pg_catalog.bytea
    AS 'MODULE_PATHNAME', 'zorvane_decry_str_hex_bytea'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

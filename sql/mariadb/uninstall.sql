-- Drops the functions of install.sql; run it before the library is removed.
DROP FUNCTION IF EXISTS md5_print_string;
DROP FUNCTION IF EXISTS encry_str_hex;
DROP FUNCTION IF EXISTS try_encry_str_hex;
DROP FUNCTION IF EXISTS decry_str_hex;
DROP FUNCTION IF EXISTS try_decry_str_hex;
DROP FUNCTION IF EXISTS hex_cipher_problem;

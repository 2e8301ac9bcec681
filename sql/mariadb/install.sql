-- Zorvane text services: MD5 digests and DES-ECB hex cipher text of legacy data,
-- as functions of a MariaDB server whose plugin directory holds zorvane_mariadb.so.
-- As a user with the INSERT privilege on mysql.func: mariadb < install.sql
CREATE FUNCTION IF NOT EXISTS md5_print_string RETURNS STRING SONAME 'zorvane_mariadb.so';
CREATE FUNCTION IF NOT EXISTS encry_str_hex RETURNS STRING SONAME 'zorvane_mariadb.so';
CREATE FUNCTION IF NOT EXISTS try_encry_str_hex RETURNS STRING SONAME 'zorvane_mariadb.so';
CREATE FUNCTION IF NOT EXISTS decry_str_hex RETURNS STRING SONAME 'zorvane_mariadb.so';
CREATE FUNCTION IF NOT EXISTS try_decry_str_hex RETURNS STRING SONAME 'zorvane_mariadb.so';
CREATE FUNCTION IF NOT EXISTS hex_cipher_problem RETURNS STRING SONAME 'zorvane_mariadb.so';

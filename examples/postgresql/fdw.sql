-- On the first server; psql -v shard_host=... -v shard_port=... -v shard_db=...
-- names the second one.
CREATE EXTENSION IF NOT EXISTS zorvane;
CREATE EXTENSION IF NOT EXISTS postgres_fdw;
CREATE SERVER shard2 FOREIGN DATA WRAPPER postgres_fdw
    OPTIONS (host :'shard_host', port :'shard_port', dbname :'shard_db', extensions 'zorvane');
CREATE USER MAPPING FOR CURRENT_USER SERVER shard2;
CREATE TABLE accounts (region int, id int, note_hex text) PARTITION BY LIST (region);
CREATE TABLE accounts_1 PARTITION OF accounts FOR VALUES IN (1);
CREATE FOREIGN TABLE accounts_2 PARTITION OF accounts FOR VALUES IN (2) SERVER shard2;
INSERT INTO accounts VALUES
    (1, 1, '69DF83D4B603224C879727B45A639F90'), (1, 2, 'zz'),
    (2, 3, '69DF83D4B603224C879727B45A639F9'), (2, 4, '69DF83D4z603224C879727B45A639F90');
ANALYZE accounts;  -- the planner's estimates for the remote partition too
-- Each server counts its own rows that would not decrypt ...
SET enable_partitionwise_aggregate = on;
SELECT region, count(*) FROM accounts
WHERE try_decry_str_hex(note_hex, 'K') IS NULL GROUP BY region ORDER BY region;
-- ... and finds its own damaged rows: the filter runs there, the select list here.
SELECT region, id, hex_cipher_problem(note_hex) FROM accounts
WHERE hex_cipher_problem(note_hex) IS NOT NULL ORDER BY region, id;

CREATE EXTENSION IF NOT EXISTS zorvane;
\set key K
CREATE TABLE accounts (id int PRIMARY KEY, note_hex text, note text);
INSERT INTO accounts (id, note_hex) VALUES (1, '69DF83D4B603224C879727B45A639F90');
UPDATE accounts SET note = decry_str_hex(note_hex, :'key');
SELECT id, note FROM accounts;                                   -- 1 | Hello, World!

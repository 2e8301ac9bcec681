-- On the second server, in the database that holds region 2:
CREATE EXTENSION IF NOT EXISTS zorvane;
CREATE TABLE accounts_2 (region int, id int, note_hex text);

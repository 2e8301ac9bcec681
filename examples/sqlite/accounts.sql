.load zorvane_sqlite
.import --csv accounts-hex.csv accounts
.parameter set :key K
ALTER TABLE accounts ADD COLUMN note TEXT;
UPDATE accounts SET note = decry_str_hex(note_hex, :key);
.headers on
.mode csv
.once accounts.csv
SELECT id, note FROM accounts ORDER BY CAST(id AS INTEGER);

CREATE EXTENSION IF NOT EXISTS zorvane;
CREATE TABLE legacy (note_hex text);
INSERT INTO legacy VALUES (encry_str_hex('\x636166e9'::bytea, 'K'));     -- "café" in Windows-1252
SELECT convert_from(decry_str_hex_bytea(note_hex, 'K'), 'WIN1252') FROM legacy;  -- café

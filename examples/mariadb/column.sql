-- The plain text as a VIRTUAL column, computed when it is read: a row whose
-- hex the function refuses reads as NULL (with a warning).
CREATE TABLE accounts (
    id INT PRIMARY KEY,
    note_hex VARCHAR(200),
    note VARCHAR(100) AS (CONVERT(try_decry_str_hex(note_hex, 'K') USING utf8mb4)) VIRTUAL
) CHARACTER SET utf8mb4;
INSERT INTO accounts (id, note_hex) VALUES
    (1, '69DF83D4B603224C879727B45A639F90'), (2, encry_str_hex('café', 'K')), (3, 'zz');
SELECT id, note FROM accounts ORDER BY id;

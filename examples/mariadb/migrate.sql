CREATE TABLE accounts (id INT PRIMARY KEY, note_hex VARCHAR(200), note VARCHAR(100))
    CHARACTER SET utf8mb4;
INSERT INTO accounts (id, note_hex) VALUES
    (1, '69DF83D4B603224C879727B45A639F90'),
    (2, '69DF83D4B603224C879727B45A639F9'),    -- cut short by one digit
    (3, '69DF83D4z603224C879727B45A639F90');   -- a byte that is no hex digit
-- 1. Check: every row that would fail or lose data, and why.
SELECT id, hex_cipher_problem(note_hex) FROM accounts
WHERE hex_cipher_problem(note_hex) IS NOT NULL ORDER BY id;
-- 2. Migrate in one statement: a row that cannot be decrypted becomes NULL.
--    The plain bytes go into a utf8mb4 column, which refuses bytes that are
--    not UTF-8 (in strict mode, the default) rather than alter them.
UPDATE accounts SET note = try_decry_str_hex(note_hex, 'K');
-- 3. The leftovers: rows left NULL, and rows decrypted from a damaged text.
SELECT id, note, hex_cipher_problem(note_hex) FROM accounts
WHERE note IS NULL OR hex_cipher_problem(note_hex) IS NOT NULL ORDER BY id;

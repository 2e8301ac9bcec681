SELECT encry_str_hex('Hello, World!', 'K');                      -- 69DF83D4B603224C879727B45A639F90
SELECT CONVERT(decry_str_hex('69df83d4b603224c879727b45a639f90', 'K') USING utf8mb4);   -- Hello, World!
SELECT md5_print_string('Hello, World!');                        -- 65a8e27d8879283831b664bd8b7f0ad4

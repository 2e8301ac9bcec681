/* build: cc core.c $(pkg-config --cflags --libs zorvane) -o core */
#include <stdio.h>
#include <string.h>
#include <zorvane/core.h>

/* Texts and keys with zero bytes inside: the core API takes every byte. */
static const struct { const char* text; size_t text_size; const char* key; size_t key_size; } cases[] = {
    {"before\0after", 12, "K", 1},
    {"ABCDEFG\0HI", 10, "12345678", 8},
    {"Hello, World!", 13, "K\0Y", 3},
};

int main(void) {
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char hex[64];
        unsigned char plain[32];
        size_t hex_size = 0, plain_size = 0;
        zorvane_status status = zorvane_encrypt_hex(cases[i].text, cases[i].text_size, cases[i].key,
                                                    cases[i].key_size, hex, sizeof hex, &hex_size);
        if (status == ZORVANE_OK) {
            status = zorvane_decrypt_hex(hex, hex_size, cases[i].key, cases[i].key_size, plain, sizeof plain,
                                         &plain_size);
        }
        if (status != ZORVANE_OK) {
            fprintf(stderr, "%s\n", zorvane_status_message(status));
            return 1;
        }
        const int same = plain_size == cases[i].text_size && memcmp(plain, cases[i].text, plain_size) == 0;
        printf("%.*s %zu bytes back%s\n", (int)hex_size, hex, plain_size, same ? "" : ", NOT the same");
        failed |= !same;
    }

    /* A truncated cipher text decrypts without a word; the check finds it. */
    size_t position = 0;
    if (zorvane_hex_check("69DF83D4B603224C879727B45A639F9", 31, &position) == ZORVANE_HEX_UNPAIRED_LAST) {
        printf("byte %zu is unpaired\n", position);
    }

    /* One key for many texts, and a buffer that is too small. */
    zorvane_cipher* cipher = zorvane_cipher_new("K", 1);
    if (cipher == NULL) {
        return 1;
    }
    char small[16];
    size_t size = 0;
    zorvane_status status = zorvane_cipher_encrypt_hex(cipher, "Hello, World!", 13, small, sizeof small, &size);
    printf("%s: %zu digits needed\n", zorvane_status_message(status), zorvane_encrypted_size(13));
    zorvane_cipher_free(cipher);
    return failed;
}

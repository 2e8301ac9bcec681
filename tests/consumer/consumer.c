/* Uses the C interface; exits 0 only if every result is the expected one. */
#include <stdio.h>
#include <string.h>

#include <zorvane/zorvane.h>

static int check(const char* what, const char* got, const char* expected) {
    if (got == NULL ? expected != NULL : expected == NULL || strcmp(got, expected) != 0) {
        fprintf(stderr, "%s: got %s, expected %s\n", what, got ? got : "NULL", expected ? expected : "NULL");
        return 1;
    }
    printf("%s: %s\n", what, got ? got : "NULL");
    return 0;
}

int main(void) {
    int failed = 0;
    failed |= check("md5", MD5PrintString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    failed |= check("encrypt", EncryStrHex("Hello, World!", "K"), "69DF83D4B603224C879727B45A639F90");
    failed |= check("decrypt", DecryStrHex("69df83d4b603224c879727b45a639f90", "K"), "Hello, World!");
    failed |= check("bad hex", DecryStrHex("0x", "K"), NULL);
    failed |= check("message", ZorvaneLastError(), "Error: not a Hex String");
    return failed;
}

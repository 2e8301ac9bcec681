/* A host linked against the installed import library, with the installed
 * header: the loader finds Zorvane.dll beside it in bin/. */
#include <stdio.h>

#include <zorvane/zorvane.h>

int main(void) {
    printf("%s\n", MD5PrintString("abc"));
    printf("%s\n", EncryStrHex("Hello, World!", "K"));
    printf("%s\n", DecryStrHex("69df83d4b603224c879727b45a639f90", "K"));
    return 0;
}

/* build: cc app.c $(pkg-config --cflags --libs zorvane) -o app */
#include <stdio.h>
#include <zorvane/zorvane.h>

int main(void) {
    printf("%s\n", EncryStrHex("Hello, World!", "K"));  /* 69DF83D4B603224C879727B45A639F90 */
    const char* plain = DecryStrHex("not hex", "K");
    if (plain == NULL) {
        fprintf(stderr, "%s\n", ZorvaneLastError());    /* Error: not a Hex String */
    }
    return 0;
}

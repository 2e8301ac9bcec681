#include <windows.h>
#include <setjmp.h>
#include <stdio.h>
#include <zorvane/zorvane.h>

typedef const char* (WINAPI *TextService)(const char*, const char*);

/* Where a failed call on this thread goes on; NULL when no call is guarded. */
static _Thread_local jmp_buf* guard;
static _Thread_local const char* failure;

/* Acts only on Zorvane's exception, and only inside a guarded call. */
static LONG CALLBACK OnZorvaneFailure(EXCEPTION_POINTERS* info) {
    const char* message = ZorvaneExceptionMessage(info->ExceptionRecord);
    if (message == NULL || guard == NULL) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    failure = message;
    longjmp(*guard, 1);
}

int main(void) {
    HMODULE dll = LoadLibraryA("Zorvane.dll");
    if (dll == NULL) {
        return 1;
    }
    TextService encrypt = (TextService)(void*)GetProcAddress(dll, "EncryStrHex");
    TextService decrypt = (TextService)(void*)GetProcAddress(dll, "DecryStrHex");
    PVOID handler = AddVectoredExceptionHandler(1, OnZorvaneFailure);
    printf("%s\n", encrypt("Hello, World!", "K"));  /* copy the result before the next call */
    jmp_buf here;
    if (setjmp(here) == 0) {
        guard = &here;
        decrypt("not hex", "K");
    } else {
        printf("DecryStrHex failed: %s\n", failure);
    }
    guard = NULL;
    RemoveVectoredExceptionHandler(handler);
    FreeLibrary(dll);
    return 0;
}

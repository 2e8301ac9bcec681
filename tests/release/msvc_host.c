/* A host built for Microsoft's ABI with no C runtime at all: it declares the
 * three exports as a legacy host does (__stdcall, undecorated names resolved
 * through Zorvane.lib) and writes their results to standard output through
 * kernel32 alone. Built with clang --target=*-pc-windows-msvc and lld-link. */
typedef void* Handle;

__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

__declspec(dllimport) const char* __stdcall MD5PrintString(const char* text);
__declspec(dllimport) const char* __stdcall EncryStrHex(const char* text, const char* key);
__declspec(dllimport) const char* __stdcall DecryStrHex(const char* hex, const char* key);

static void Line(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size] != '\0') ++size;
    Handle out = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
    WriteFile(out, text, size, &written, 0);
    WriteFile(out, "\n", 1, &written, 0);
}

void __stdcall Start(void) {
    Line(MD5PrintString("Hello, World!"));
    Line(EncryStrHex("Hello, World!", "K"));
    /* a result may be passed as the next call's argument */
    Line(DecryStrHex(EncryStrHex("Hello, World!", "K"), "K"));
    ExitProcess(0);
}

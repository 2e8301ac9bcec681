/* A Windows parent for zorvane.exe, for what a test cannot arrange from
 * outside Wine: standard handles that were never given, a file handle as
 * standard input (the one Wine makes of a redirection from Linux tells
 * nothing of its file), a console shared with the parent, and a look at
 * what the system shows of the running tool. The child's command line is
 * one argument, quoted as the C runtime splits it.
 *
 *   tool_host closed in,out,err CMDLINE   the listed handles not given; exits with the child's status
 *   tool_host stdin FILE CMDLINE          standard input a handle of FILE, opened here; exits the same
 *   tool_host stdout FILE CMDLINE         standard output a handle of FILE, opened here to append
 *   tool_host console REPORT CMDLINE      the child on this console, its output in REPORT.stdout and
 *                                         REPORT.stderr; REPORT gets its exit status and whether the
 *                                         console echoes input afterwards (Ctrl+C here ends only the child)
 *   tool_host forget CMDLINE              writes a record to the child, reads its first line of output,
 *                                         then prints that line, the child's command line and its
 *                                         environment as other programs read them
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The process parameters up to the environment: what winternl.h declares,
 * and the environment pointer that follows the command line. */
typedef struct {
    BYTE Reserved1[16];
    PVOID Reserved2[10];
    UNICODE_STRING ImagePathName;
    UNICODE_STRING CommandLine;
    PVOID Environment;
} Parameters;

static void fail(const char* what) {
    fprintf(stderr, "tool_host: %s failed (error %lu)\n", what, GetLastError());
    exit(100);
}

static HANDLE inheritable(HANDLE handle) {
    if (handle != NULL && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

static PROCESS_INFORMATION start(wchar_t* command, HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(in);
    startup.hStdOutput = inheritable(out);
    startup.hStdError = inheritable(err);
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fail("CreateProcess");
    }
    return process;
}

static DWORD finish(PROCESS_INFORMATION process) {
    DWORD status = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return status;
}

static void print_wide(const wchar_t* text, size_t size) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)size, NULL, 0, NULL, NULL);
    char* utf8 = malloc((size_t)bytes + 1);
    WideCharToMultiByte(CP_UTF8, 0, text, (int)size, utf8, bytes, NULL, NULL);
    fwrite(utf8, 1, (size_t)bytes, stdout);
    free(utf8);
}

static BOOL read_memory(HANDLE process, const void* at, void* into, size_t size) {
    SIZE_T got = 0;
    return ReadProcessMemory(process, at, into, size, &got) && got == size;
}

/* The command line and the environment of a process, read as another
 * program of the user reads them. */
static void peek(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic;
    PEB peb;
    Parameters parameters;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, NULL) != 0 ||
        !read_memory(process, basic.PebBaseAddress, &peb, sizeof peb) ||
        !read_memory(process, peb.ProcessParameters, &parameters, sizeof parameters)) {
        fail("reading the process parameters");
    }
    size_t size = parameters.CommandLine.Length / sizeof(wchar_t);
    wchar_t* line = calloc(size + 1, sizeof(wchar_t));
    if (!read_memory(process, parameters.CommandLine.Buffer, line, size * sizeof(wchar_t))) {
        fail("reading the command line");
    }
    printf("command line: ");
    print_wide(line, size);
    printf("\nenvironment:\n");
    free(line);
    /* Variables end with a zero; the block with an empty one. */
    const wchar_t* at = parameters.Environment;
    wchar_t variable[32768];
    for (;;) {
        size_t n = 0;
        while (n < 32767 && read_memory(process, at + n, &variable[n], sizeof(wchar_t)) && variable[n] != 0) {
            ++n;
        }
        if (n == 0) {
            break;
        }
        print_wide(variable, n);
        printf("\n");
        at += n + 1;
    }
}

static int forget(wchar_t* command) {
    SECURITY_ATTRIBUTES security = {sizeof security, NULL, TRUE};
    HANDLE childIn, toChild, fromChild, childOut;
    if (!CreatePipe(&childIn, &toChild, &security, 0) || !CreatePipe(&fromChild, &childOut, &security, 0)) {
        fail("CreatePipe");
    }
    SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process = start(command, childIn, childOut, GetStdHandle(STD_ERROR_HANDLE));
    CloseHandle(childIn);
    CloseHandle(childOut);
    DWORD n = 0;
    if (!WriteFile(toChild, "Hello, World!\n", 14, &n, NULL)) {
        fail("writing to the child");
    }
    /* Its first line: the record is done, so the key was read; the child waits for more. */
    char line[256];
    size_t size = 0;
    while (size < sizeof line - 1 && ReadFile(fromChild, &line[size], 1, &n, NULL) && n == 1 && line[size] != '\n') {
        ++size;
    }
    line[size] = 0;
    printf("first line: %s\n", line);
    peek(process.hProcess);
    CloseHandle(toChild);
    CloseHandle(fromChild);
    return (int)finish(process);
}

static BOOL WINAPI swallow(DWORD event) {
    (void)event;
    return TRUE;
}

static HANDLE create(const wchar_t* report, const wchar_t* suffix) {
    wchar_t name[MAX_PATH];
    _snwprintf(name, MAX_PATH, L"%ls%ls", report, suffix);
    name[MAX_PATH - 1] = 0;
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fail("creating a report file");
    }
    return file;
}

static int console(const wchar_t* report, wchar_t* command) {
    SetConsoleCtrlHandler(swallow, TRUE);
    HANDLE out = create(report, L".stdout");
    HANDLE err = create(report, L".stderr");
    PROCESS_INFORMATION process = start(command, GetStdHandle(STD_INPUT_HANDLE), out, err);
    DWORD status = finish(process);
    CloseHandle(out);
    CloseHandle(err);
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        fail("reading the console mode");
    }
    HANDLE file = create(report, L"");
    char text[64];
    int size = snprintf(text, sizeof text, "exit 0x%08lX\necho %s\n", status, mode & ENABLE_ECHO_INPUT ? "on" : "off");
    DWORD n = 0;
    WriteFile(file, text, (DWORD)size, &n, NULL);
    CloseHandle(file);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 4 && wcscmp(argv[1], L"closed") == 0) {
        HANDLE in = wcsstr(argv[2], L"in") ? NULL : GetStdHandle(STD_INPUT_HANDLE);
        HANDLE out = wcsstr(argv[2], L"out") ? NULL : GetStdHandle(STD_OUTPUT_HANDLE);
        HANDLE err = wcsstr(argv[2], L"err") ? NULL : GetStdHandle(STD_ERROR_HANDLE);
        return (int)finish(start(argv[3], in, out, err));
    }
    if (argc == 4 && wcscmp(argv[1], L"stdin") == 0) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fail("opening the file for standard input");
        }
        return (int)finish(start(argv[3], file, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)));
    }
    if (argc == 4 && wcscmp(argv[1], L"stdout") == 0) {
        HANDLE file = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fail("opening the file for standard output");
        }
        return (int)finish(start(argv[3], GetStdHandle(STD_INPUT_HANDLE), file, GetStdHandle(STD_ERROR_HANDLE)));
    }
    if (argc == 4 && wcscmp(argv[1], L"console") == 0) {
        return console(argv[2], argv[3]);
    }
    if (argc == 3 && wcscmp(argv[1], L"forget") == 0) {
        return forget(argv[2]);
    }
    fprintf(stderr, "usage: tool_host closed in,out,err CMDLINE | stdin FILE CMDLINE | stdout FILE CMDLINE | "
                    "console REPORT CMDLINE | "
                    "forget CMDLINE\n");
    return 100;
}

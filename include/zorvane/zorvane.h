/* Zorvane C interface: the three text services of the Windows DLL
 * (Zorvane.dll) and of the Linux shared library (libzorvane.so).
 *
 * Legacy formats only: MD5 and single DES are not fit for new security designs.
 *
 * Boundary rules, for every function:
 * - An argument is a NUL-terminated string of 8-bit characters, read up to its
 *   first zero byte, byte for byte; a null pointer is the empty text. The
 *   library reads arguments only during the call and keeps no pointer to them.
 * - A result is a NUL-terminated string owned by the library: never free it.
 *   It stays valid until the calling thread's next call into the library; copy
 *   it before then. An empty result is a pointer to a zero byte, never null.
 * - Calls from several threads at once are safe: no call shares state with
 *   another.
 * - A text that DecryStrHex deciphers with zero bytes inside reaches the
 *   caller cut at the first one.
 * How a failure is reported depends on the platform; see below.
 */
#ifndef ZORVANE_H
#define ZORVANE_H

#include <zorvane/export.h>

#if defined(_WIN32)
#include <windows.h>
#define ZORVANE_CALL WINAPI
#else
#define ZORVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* MD5 (RFC 1321) of the text, as 32 lowercase hex digits. */
ZORVANE_API const char* ZORVANE_CALL MD5PrintString(const char* text);

/* DES-ECB (FIPS 46-3) of the text zero-padded to whole 8-byte blocks, under
 * the key zero-padded to 8 bytes and cut to its first 8, as uppercase hex. */
ZORVANE_API const char* ZORVANE_CALL EncryStrHex(const char* text, const char* key);

/* The inverse: hex digits of either case to plain text, with every trailing
 * zero byte removed. Fails with "Error: not a Hex String" at the first paired
 * character that is not a hex digit, before the key is read. */
ZORVANE_API const char* ZORVANE_CALL DecryStrHex(const char* hex, const char* key);

/* ---- Failures on Windows (Zorvane.dll) --------------------------------- */
#if defined(_WIN32)
/* The three functions use the Windows API calling convention: on 32-bit
 * Windows stdcall (the callee removes 4 or 8 bytes of arguments), exported
 * undecorated as MD5PrintString @1, EncryStrHex @2, DecryStrHex @3; on 64-bit
 * Windows the one x64 convention, same names and ordinals.
 *
 * A failed call returns nothing: it raises a structured exception through
 * kernel32's RaiseException, called as if from the export, with
 *   ExceptionCode     ZORVANE_EXCEPTION_CODE (0x0EEDFADE)
 *   ExceptionFlags    EXCEPTION_NONCONTINUABLE
 *   NumberParameters  7
 *   [0] the code address just after the raise point in the export (the
 *       record's ExceptionAddress is the system's, inside RaiseException)
 *   [1] the address of the thread's ZorvaneError
 *   [2..6] register state of the raising code (EBX ESI EDI EBP ESP on x86,
 *          RBX RSI RDI RBP RSP on x64), of no use to a host.
 * The library's frames hold nothing that needs unwinding, so a handler may
 * unwind them (__except, or longjmp out of a handler) and go on calling the
 * library. The error object belongs to the calling thread and is rewritten by
 * its next failed call; it never needs freeing. (A thread's first call that
 * finds no memory for the thread's own state raises "Out of memory" with an
 * object of the library's that no call rewrites.)
 *
 * Error object layout, in machine words (32 bits on x86, 64 bits on x64):
 *   word 0  type: the address of the middle of a constant table in the DLL's
 *           image. Every pointer-sized word from 128 bytes below that address
 *           to 124 bytes above it is zero (on x64 the bytes up to +131 are),
 *           except the word just below it (at -4 on x86, -8 on x64): that
 *           holds the address of a function in the DLL that does nothing and
 *           returns. It removes no stack arguments, keeps every callee-saved
 *           register and ignores what EAX/EDX (RCX/RDX) hold. So a host
 *           runtime that owns the exception objects it catches may test the
 *           object's type through this table and dispose of the object by
 *           calling that entry (x86: object in EAX, EDX = 1, nothing on the
 *           stack; x64: object in RCX, RDX = 1). The object stays where it is.
 *   word 1  address of the NUL-terminated message: "Error: not a Hex String",
 *           "Error: the last char is NULL char." or "Out of memory"
 *   word 2  kind: ZORVANE_ERROR_NOT_HEX, _LAST_CHAR_NULL or _OUT_OF_MEMORY
 * The word just before the message's first character holds its length in
 * bytes. So on x86 the 32-bit word at offset 4 of the object is the message
 * address and the 32-bit word before the message is its length. The table,
 * the dispose entry and the messages stay valid while the DLL is loaded. */
#define ZORVANE_EXCEPTION_CODE 0x0EEDFADEUL
#define ZORVANE_EXCEPTION_PARAMETERS 7

#define ZORVANE_ERROR_NOT_HEX 1
#define ZORVANE_ERROR_LAST_CHAR_NULL 2
#define ZORVANE_ERROR_OUT_OF_MEMORY 3

typedef struct ZorvaneError {
    const void* type;
    const char* message;
    ULONG_PTR kind;
} ZorvaneError;

/* The error object of a Zorvane exception, or NULL for any other record. */
static __inline const ZorvaneError* ZorvaneExceptionError(const EXCEPTION_RECORD* record) {
    if (record == NULL || record->ExceptionCode != ZORVANE_EXCEPTION_CODE ||
        record->NumberParameters != ZORVANE_EXCEPTION_PARAMETERS) {
        return NULL;
    }
    return (const ZorvaneError*)record->ExceptionInformation[1];
}

/* The message of a Zorvane exception, or NULL for any other record. */
static __inline const char* ZorvaneExceptionMessage(const EXCEPTION_RECORD* record) {
    const ZorvaneError* error = ZorvaneExceptionError(record);
    return error == NULL ? NULL : error->message;
}

/* The message's length, read from the word before it. */
static __inline ULONG_PTR ZorvaneMessageLength(const char* message) {
    return ((const ULONG_PTR*)(const void*)message)[-1];
}
#endif

/* ---- Failures elsewhere (libzorvane.so) --------------------------------- */
#if !defined(_WIN32)
/* A failed call returns NULL; a successful call never does. Nothing is thrown
 * or raised, and a failed call leaves no result behind (it also ends the
 * validity of the thread's previous result, as every call does).
 *
 * ZorvaneLastError() returns the message of the calling thread's latest call
 * into the library: one of
 *     "Error: not a Hex String"   (DecryStrHex: a paired character is no hex digit)
 *     "Out of memory"             (any function: an allocation failed)
 * when that call failed, and NULL when it succeeded: every call of the three
 * functions above sets it afresh, so a successful call clears the message of
 * an earlier failure. Calls on other threads never change it. The message is
 * a constant string: never free it; it stays valid while the library is
 * loaded. ZorvaneLastError itself never fails and changes nothing. The
 * returned pointer says whether a call failed; the message says why. */
ZORVANE_API const char* ZorvaneLastError(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_H */

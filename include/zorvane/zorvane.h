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
/* (filled in by the Windows frame) */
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

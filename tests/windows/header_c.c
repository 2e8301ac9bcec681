/* zorvane.h as a C host includes it: the declarations and the helpers
 * compile as C, and give what the C++ tests read through the layout. */
#include <zorvane/zorvane.h>

const char* host_c_message(const EXCEPTION_RECORD* record) { return ZorvaneExceptionMessage(record); }

unsigned long host_c_message_length(const EXCEPTION_RECORD* record) {
    const char* message = ZorvaneExceptionMessage(record);
    return message == NULL ? 0ul : (unsigned long)ZorvaneMessageLength(message);
}

/* The declarations have the types the exports are called through. */
_Static_assert(__builtin_types_compatible_p(__typeof__(&MD5PrintString), const char*(WINAPI*)(const char*)),
               "MD5PrintString");
_Static_assert(__builtin_types_compatible_p(__typeof__(&EncryStrHex),
                                            const char*(WINAPI*)(const char*, const char*)),
               "EncryStrHex");
_Static_assert(__builtin_types_compatible_p(__typeof__(&DecryStrHex),
                                            const char*(WINAPI*)(const char*, const char*)),
               "DecryStrHex");

// Entry of the Windows test host. With --zorvane-unhandled it instead plays a
// host that handles no exception: it makes one failing call and is ended by
// the system. With --zorvane-show-record it prints the record of one caught
// failure as a host sees it.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "host.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--zorvane-unhandled") == 0) {
        // No error dialog or debugger: the process just ends.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        host::Library dll;
        dll.decrypt("zz", nullptr);
        return 0;  // not reached
    }
    if (argc == 2 && std::strcmp(argv[1], "--zorvane-show-record") == 0) {
        host::Library dll;
        const host::Outcome o = host::Guarded(dll.decrypt, "94D4436BC3B5B693zz", "12345678");
        const EXCEPTION_RECORD& r = o.record;
        std::printf("DecryStrHex(\"94D4436BC3B5B693zz\", \"12345678\") with Zorvane.dll at %p\n",
                    static_cast<void*>(dll.module()));
        std::printf("raised            %s\n", o.raised ? "yes" : "no");
        std::printf("ExceptionCode     0x%08lX\n", static_cast<unsigned long>(r.ExceptionCode));
        std::printf("ExceptionFlags    0x%08lX\n", static_cast<unsigned long>(r.ExceptionFlags));
        std::printf("ExceptionRecord   %p\n", static_cast<void*>(r.ExceptionRecord));
        std::printf("ExceptionAddress  %p (DecryStrHex at %p)\n", r.ExceptionAddress,
                    reinterpret_cast<void*>(dll.decrypt));
        std::printf("NumberParameters  %lu\n", static_cast<unsigned long>(r.NumberParameters));
        for (DWORD i = 0; i < r.NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
            std::printf("  [%lu] %p\n", static_cast<unsigned long>(i),
                        reinterpret_cast<void*>(r.ExceptionInformation[i]));
        }
        const char* message = ZorvaneExceptionMessage(&r);
        if (message != nullptr) {
            std::printf("error object      kind %lu, message at %p, length word %lu\n",
                        static_cast<unsigned long>(ZorvaneExceptionError(&r)->kind),
                        static_cast<const void*>(message),
                        static_cast<unsigned long>(ZorvaneMessageLength(message)));
            std::printf("message           \"%s\"\n", message);
        }
        return o.raised ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

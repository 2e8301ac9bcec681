// Entry of the Windows test host. With --zorvane-unhandled it instead plays a
// host that handles no exception: it makes one failing call and is ended by
// the system. With --zorvane-show-record it prints the record of one caught
// failure as a host sees it.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host.hpp"

// Both special modes need their switch as the sole argument and are handled before GoogleTest sees
// the command line, so they run no tests. Any other command line goes to GoogleTest.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--zorvane-unhandled") == 0) {
        // No error dialog or debugger: the process just ends.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        host::Library dll;
        // Called directly rather than through Guarded, so no handler of this host stands between
        // the exception and the system.
        dll.decrypt("zz", nullptr);
        return 0;  // not reached
    }
    if (argc == 2 && std::strcmp(argv[1], "--zorvane-show-record") == 0) {
        host::Library dll;
        const host::Outcome o = host::Guarded(dll.decrypt, "94D4436BC3B5B693zz", "12345678");
        // If nothing was raised, the record is still zero-initialised: the lines below print zeros
        // and the parameter loop does not run.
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
        // The second bound keeps the index inside the fixed array whatever count the record
        // claims.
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
            // The object as a runtime that owns it sees it: word 0, the window
            // around it, then the dispose call.
            const auto* object = reinterpret_cast<const ULONG_PTR*>(r.ExceptionInformation[1]);
            // Word 0 of the object is itself an address. The window is read around that address,
            // and the word just before it is the function CallDispose will call.
            const auto* type = reinterpret_cast<const unsigned char*>(object[0]);
            std::printf("object words      %p %p %p\n", reinterpret_cast<void*>(object[0]),
                        reinterpret_cast<void*>(object[1]), reinterpret_cast<void*>(object[2]));
            std::printf("window at %p, -128..+124:\n", static_cast<const void*>(type));
            // The window spans 256 bytes: 64 words ending at +124 on x86, 32 words ending at +120
            // on x64. A new row starts every 32 bytes, giving eight or four words per row.
            for (int offset = -128; offset <= 124; offset += static_cast<int>(sizeof(ULONG_PTR))) {
                ULONG_PTR word;
                std::memcpy(&word, type + offset, sizeof word);
                std::printf("%s%+5d %0*llx", (offset + 128) % 32 == 0 ? "\n  " : "  ", offset,
                            static_cast<int>(2 * sizeof word), static_cast<unsigned long long>(word));
            }
            // The object and its message must be printed before this point, because the dispose
            // call may end their lifetime. Nothing below reads either of them again.
            const host::DisposeProbe probe = host::CallDispose(object);
            const std::string damage = host::DisposeDamage(probe);
            // The function address is read from the table, not from the object, so it can still be
            // fetched after the dispose call.
            std::printf("\ndispose           called %p with the object and 1; stack pointer %p -> %p; %s\n",
                        reinterpret_cast<void*>(*reinterpret_cast<const ULONG_PTR*>(type - sizeof(ULONG_PTR))),
                        reinterpret_cast<void*>(probe.spBefore), reinterpret_cast<void*>(probe.spAfter),
                        damage.empty() ? "every callee-saved register kept" : ("changed:" + damage).c_str());
            // One more call into the DLL shows whether it still works once its error object has
            // been disposed of.
            std::printf("after dispose     MD5PrintString(\"abc\") = %s\n", dll.md5("abc"));
        }
        // The exit code tells a script whether the failure was caught: 0 if the call raised, 1 if
        // it returned normally.
        return o.raised ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

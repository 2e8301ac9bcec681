// Entry of the Windows test host. With --zorvane-unhandled it instead plays a
// host that handles no exception: it makes one failing call and is ended by
// the system.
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// libzorvane.so as a host loads it: dlopen, then the four C functions found by
// name with dlsym. The test executable names the file in ZORVANE_SHARED_LIBRARY.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace zorvane::test {

struct CLibrary {
    using Unary = const char* (*)(const char*);
    using Binary = const char* (*)(const char*, const char*);
    using LastError = const char* (*)();

    void* handle = nullptr;
    Unary md5 = nullptr;
    Binary encrypt = nullptr;
    Binary decrypt = nullptr;
    LastError lastError = nullptr;

    CLibrary() {
        handle = dlopen(ZORVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return;
        }
        md5 = reinterpret_cast<Unary>(dlsym(handle, "MD5PrintString"));
        encrypt = reinterpret_cast<Binary>(dlsym(handle, "EncryStrHex"));
        decrypt = reinterpret_cast<Binary>(dlsym(handle, "DecryStrHex"));
        lastError = reinterpret_cast<LastError>(dlsym(handle, "ZorvaneLastError"));
    }
    bool Complete() const { return md5 && encrypt && decrypt && lastError; }
};

// Loaded once per process and never unloaded: a thread's latest result lives
// in the library's thread-local storage.
inline const CLibrary& LoadedCLibrary() {
    static const CLibrary lib;
    return lib;
}

}  // namespace zorvane::test

// Time per call of the three exports of Zorvane.dll, loaded by name as hosts
// load it. Prints one line per export and text size, then a failed call
// against a good one of the same size, both under a host's exception handler.
#include <windows.h>

#include <cstdio>
#include <string>

// The test host's guarded call (tests/windows/call_*.S): a frame-based (x86)
// or table-based (x64) handler that catches and unwinds, as a host's would.
extern "C" int host_guarded_call(const void* fn, int argc, const char* a, const char* b,
                                 const char** result, EXCEPTION_RECORD* caught);

namespace {

using Md5Fn = const char*(WINAPI*)(const char*);
using CipherFn = const char*(WINAPI*)(const char*, const char*);

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Calls `call` until 0.3 s have passed (at least 5 times, after one warm-up
// call), prints ns per call and MB/s of text and returns the ns.
template <class Call>
double Measure(const char* name, std::size_t textBytes, Call call) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    volatile char sink = call()[0];
    long calls = 0;
    QueryPerformanceCounter(&start);
    do {
        for (int i = 0; i < 5; ++i) {
            sink = call()[0];
        }
        calls += 5;
        QueryPerformanceCounter(&now);
    } while (Seconds(start, now, frequency) < 0.3);
    (void)sink;
    const double seconds = Seconds(start, now, frequency);
    const double ns = seconds * 1e9 / static_cast<double>(calls);
    std::printf("%-27s %8zu B %14.0f ns/call %10.1f MB/s %9ld calls\n", name, textBytes, ns,
                static_cast<double>(textBytes) * static_cast<double>(calls) / seconds / 1e6, calls);
    return ns;
}

// The floor of any failure a host catches: one structured exception raised
// by the host itself, under the same handler.
const char* WINAPI RaiseOnly(const char*, const char*) {
    RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return nullptr;
}

}  // namespace

int main() {
    HMODULE dll = LoadLibraryA("Zorvane.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "cannot load Zorvane.dll (%lu)\n", GetLastError());
        return 1;
    }
    auto md5 = reinterpret_cast<Md5Fn>(reinterpret_cast<void*>(GetProcAddress(dll, "MD5PrintString")));
    auto encrypt = reinterpret_cast<CipherFn>(reinterpret_cast<void*>(GetProcAddress(dll, "EncryStrHex")));
    auto decrypt = reinterpret_cast<CipherFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DecryStrHex")));
    if (md5 == nullptr || encrypt == nullptr || decrypt == nullptr) {
        std::fprintf(stderr, "Zorvane.dll lacks an export\n");
        return 1;
    }
    std::printf("Zorvane.dll, %d-bit, under %s\n", static_cast<int>(8 * sizeof(void*)),
                GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") ? "Wine" : "Windows");
    const char* key = "8bytekey";
    for (std::size_t size : {std::size_t{11}, std::size_t{64}, std::size_t{1024}, std::size_t{1} << 20}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>('!' + (i * 7) % 90);  // printable, never zero
        }
        const std::string hex = encrypt(text.c_str(), key);
        Measure("MD5PrintString", size, [&] { return md5(text.c_str()); });
        Measure("EncryStrHex", size, [&] { return encrypt(text.c_str(), key); });
        Measure("DecryStrHex", size, [&] { return decrypt(hex.c_str(), key); });
    }
    // 16 hex digits: a good one, and one whose last pair is no hex digit.
    const char* const goodHex = "94D4436BC3B5B693";
    const char* const badHex = "94D4436BC3B5B6zz";
    EXCEPTION_RECORD caught{};
    auto guardedCall = [&](CipherFn fn, const char* hex) {
        const char* result = nullptr;
        return host_guarded_call(reinterpret_cast<const void*>(fn), 2, hex, key, &result, &caught) != 0
                   ? "raised"
                   : result;
    };
    auto guarded = [&](const char* hex) { return guardedCall(decrypt, hex); };
    if (std::string(guarded(goodHex)) == "raised" || std::string(guarded(badHex)) != "raised" ||
        caught.ExceptionCode != 0x0EEDFADE) {
        std::fprintf(stderr, "the guarded calls do not behave as measured\n");
        return 1;
    }
    const double good = Measure("DecryStrHex good+handler", 16, [&] { return guarded(goodHex); });
    const double bad = Measure("DecryStrHex FAIL+handler", 16, [&] { return guarded(badHex); });
    const double floor = Measure("host RaiseException+handler", 0, [&] { return guardedCall(RaiseOnly, badHex); });
    std::printf("a failed call costs %.1f good calls of the same size; %.0f ns of it are the "
                "system's raise and unwind\n",
                bad / good, floor);
    FreeLibrary(dll);
    return 0;
}

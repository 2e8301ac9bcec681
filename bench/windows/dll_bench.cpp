// Time per call of the three exports of Zorvane.dll, loaded by name as hosts
// load it. Prints one line per export and text size.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using Md5Fn = const char*(WINAPI*)(const char*);
using CipherFn = const char*(WINAPI*)(const char*, const char*);

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Calls `call` until 0.3 s have passed (at least 5 times, after one warm-up
// call) and prints ns per call and MB/s of text.
template <class Call>
void Measure(const char* name, std::size_t textBytes, Call call) {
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
    std::printf("%-15s %8zu B %14.0f ns/call %10.1f MB/s %9ld calls\n", name, textBytes, ns,
                static_cast<double>(textBytes) * static_cast<double>(calls) / seconds / 1e6, calls);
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
    FreeLibrary(dll);
    return 0;
}

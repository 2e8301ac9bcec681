// Uses the C++ API, catching its exception type across the library boundary.
#include <iostream>

#include <zorvane/zorvane.hpp>

int main() {
    const zorvane::TextCipher cipher("K");
    const std::string hex = cipher.EncryptHex("Hello, World!");
    bool ok = hex == "69DF83D4B603224C879727B45A639F90" && zorvane::DecryStrHex(hex, "K") == "Hello, World!" &&
              zorvane::MD5PrintString(std::string("a\0b", 3)) == "70350f6027bce3713f6b76473084309b";
    try {
        cipher.DecryptHex("0x");
        ok = false;
    } catch (const zorvane::Exception& e) {
        ok = ok && std::string(e.what()) == "Error: not a Hex String";
    }
    std::cout << "C++ API: " << (ok ? "ok" : "WRONG") << " (" << hex << ")\n";
    return ok ? 0 : 1;
}

// build: c++ -std=c++17 app.cpp $(pkg-config --cflags --libs zorvane) -o app
#include <iostream>
#include <string>
#include <zorvane/zorvane.hpp>

int main() {
    const zorvane::TextCipher cipher("K");                          // round keys built once
    std::string hex = cipher.EncryptHex("Hello, World!");           // 69DF83D4B603224C879727B45A639F90
    std::string text = cipher.DecryptHex(hex);                      // Hello, World!
    std::string digest = zorvane::MD5PrintString("Hello, World!");  // 65a8e27d8879283831b664bd8b7f0ad4
    std::cout << hex << '\n' << text << '\n' << digest << '\n';
    try {
        cipher.DecryptHex("not hex");
    } catch (const zorvane::Exception& e) {
        std::cerr << e.what() << '\n';                              // Error: not a Hex String
    }
    return 0;
}

// Reference: tests only. Single DES, FIPS 46-3, as a direct reading of the standard: every
// permutation walks its table one bit at a time. This is the reference that
// faster code is checked against.
#include "Des/reference.hpp"

#include <limits>
#include <new>

#include "Des/tables.hpp"
#include "common/bytes.hpp"
#include "common/hex.hpp"
#include "common/messages.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des {
namespace {

namespace t = tables;
using common::SecureWipeObject;

constexpr bool TestBit(const std::uint8_t* bytes, unsigned n) {  // n counts from 1
    return (bytes[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1;
}

constexpr void SetBit(std::uint8_t* bytes, unsigned n) {
    bytes[(n - 1) / 8] |= static_cast<std::uint8_t>(0x80 >> ((n - 1) % 8));
}

// Output bit i is input bit table[i].
template <std::size_t N>
void SelectBits(const std::uint8_t* in, const std::uint8_t (&table)[N], std::uint8_t* out) {
    static_assert(N % 8 == 0);
    for (std::size_t i = 0; i < N / 8; ++i) {
        out[i] = 0;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (TestBit(in, table[i])) {
            SetBit(out, static_cast<unsigned>(i + 1));
        }
    }
}

// The cipher function f(R, K).
void CipherFunction(const std::uint8_t r[4], const DesRoundKey& k, std::uint8_t out[4]) {
    std::uint8_t x[6];
    SelectBits(r, t::E, x);
    for (int i = 0; i < 6; ++i) {
        x[i] ^= k[i];
    }
    std::uint8_t s[4] = {};
    for (unsigned j = 0; j < 8; ++j) {
        // B(j+1) is bits 6j+1 .. 6j+6 of x.
        unsigned b = 0;
        for (unsigned bit = 1; bit <= 6; ++bit) {
            b = (b << 1) | (TestBit(x, 6 * j + bit) ? 1u : 0u);
        }
        const unsigned row = ((b >> 4) & 2) | (b & 1);
        const unsigned column = (b >> 1) & 0x0F;
        const std::uint8_t value = t::S[j][row * 16 + column];
        s[j / 2] |= static_cast<std::uint8_t>(j % 2 == 0 ? value << 4 : value);
    }
    SelectBits(s, t::P, out);
    SecureWipeObject(x);
    SecureWipeObject(s);
}

// Rotates a 28-bit key half left.
constexpr std::uint32_t Rotate28(std::uint32_t half, unsigned count) {
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFF;
}

}  // namespace

DesSubkeyTable::~DesSubkeyTable() { SecureWipeObject(key); }

void DesBuildSubkeys(DesBlock key, DesSubkeyTable& table) noexcept {
    std::uint8_t cd[7];
    SelectBits(key.data(), t::PC_1, cd);
    std::uint32_t c = (common::load32_be(cd) >> 4) & 0x0FFFFFFF;
    std::uint32_t d = common::load32_be(cd + 3) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, t::LEFT_SHIFTS[round]);
        d = Rotate28(d, t::LEFT_SHIFTS[round]);
        // C and D joined: 56 bits in 7 bytes.
        common::store32_be(cd, (c << 4) | (d >> 24));
        cd[4] = static_cast<std::uint8_t>(d >> 16);
        cd[5] = static_cast<std::uint8_t>(d >> 8);
        cd[6] = static_cast<std::uint8_t>(d);
        SelectBits(cd, t::PC_2, table.key[round].data());
    }
    SecureWipeObject(cd);
    SecureWipeObject(c);
    SecureWipeObject(d);
    SecureWipeObject(key);
}

void DesCryptBlock(DesBlockMode mode, DesBlock input, DesBlock& output,
                   const DesSubkeyTable& table) noexcept {
    std::uint8_t lr[8];
    SelectBits(input.data(), t::IP, lr);
    for (int round = 0; round < 16; ++round) {
        const DesRoundKey& k = table.key[mode == DesDecrypt ? 15 - round : round];
        std::uint8_t f[4];
        CipherFunction(lr + 4, k, f);
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t left = lr[i];
            lr[i] = lr[4 + i];
            lr[4 + i] = left ^ f[i];
        }
    }
    // The output of the last round is R16 L16.
    std::uint8_t rl[8];
    for (int i = 0; i < 4; ++i) {
        rl[i] = lr[4 + i];
        rl[4 + i] = lr[i];
    }
    SelectBits(rl, t::IP_1, output.data());
    SecureWipeObject(lr);
    SecureWipeObject(rl);
    SecureWipeObject(input);
}

DesBlock DesKeyBlock(std::string_view key) noexcept {
    DesBlock block{};
    for (std::size_t i = 0; i < block.size() && i < key.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(key[i]);
    }
    return block;
}

namespace {

// The round keys of a text key: the key block, then the schedule.
void BuildTextKey(std::string_view key, DesSubkeyTable& table) noexcept {
    DesBlock keyBlock = DesKeyBlock(key);
    DesBuildSubkeys(keyBlock, table);
    SecureWipeObject(keyBlock);
}

}  // namespace

std::string EncryptTextBlocks(std::string_view text, std::string_view key) {
    if (!text.empty() && text.back() == '\0') {
        throw ReferenceError(common::messages::kLastCharNull);  // before any round key is built
    }
    if (text.size() > std::numeric_limits<std::size_t>::max() - 7) {
        throw std::bad_alloc();
    }
    std::string cipher((text.size() + 7) / 8 * 8, '\0');
    DesSubkeyTable table;
    BuildTextKey(key, table);
    DesBlock block;
    for (std::size_t k = 0; k < cipher.size(); k += 8) {
        block.fill(0);
        for (std::size_t i = 0; i < 8 && k + i < text.size(); ++i) {
            block[i] = static_cast<std::uint8_t>(text[k + i]);
        }
        DesCryptBlock(DesEncrypt, block, block, table);
        for (std::size_t i = 0; i < 8; ++i) {
            cipher[k + i] = static_cast<char>(block[i]);
        }
    }
    SecureWipeObject(block);
    return cipher;
}

std::string CipherToUpperHex(std::string_view cipher) {
    if (cipher.size() > std::numeric_limits<std::size_t>::max() / 2) {
        throw std::bad_alloc();
    }
    std::string hex(2 * cipher.size(), '\0');
    common::hex::EncodeUpper(reinterpret_cast<const std::uint8_t*>(cipher.data()), cipher.size(),
                             hex.data());
    return hex;
}

int HexPairToByte(std::string_view pair) {
    int value = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const char c = i < pair.size() ? pair[i] : '\0';
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            throw ReferenceError(common::messages::kNotHex);
        }
        value = value * 16 + digit;
    }
    return value;
}

std::string HexToCipherBytes(std::string_view hex) {
    std::string cipher(hex.size() / 2, '\0');
    for (std::size_t a = 0; a < cipher.size(); ++a) {
        cipher[a] = static_cast<char>(HexPairToByte(hex.substr(2 * a, 2)));
    }
    return cipher;
}

std::string DecryptTextBlocks(std::string_view cipher, std::string_view key) {
    std::string plain(cipher.size() / 8 * 8, '\0');
    DesSubkeyTable table;
    BuildTextKey(key, table);
    DesBlock block;
    for (std::size_t k = 0; k < plain.size(); k += 8) {
        for (std::size_t i = 0; i < 8; ++i) {
            block[i] = static_cast<std::uint8_t>(cipher[k + i]);
        }
        DesCryptBlock(DesDecrypt, block, block, table);
        for (std::size_t i = 0; i < 8; ++i) {
            plain[k + i] = static_cast<char>(block[i]);
        }
    }
    SecureWipeObject(block);
    // Padding cannot be told from zero bytes of the text: all of them go.
    const std::size_t end = plain.find_last_not_of('\0');
    plain.resize(end == std::string::npos ? 0 : end + 1);
    return plain;
}

}  // namespace zorvane::Des

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "Des/reference.hpp"
#include "vectors.hpp"

namespace zorvane {
namespace {

using namespace Des;  // the reference routines of FIPS 46-3

DesBlock BlockFromHex(const std::string& hex) {
    const std::string bytes = test::HexDecode(hex);
    DesBlock block{};
    if (bytes.size() != block.size()) {
        throw std::runtime_error("not a block: " + hex);
    }
    std::memcpy(block.data(), bytes.data(), block.size());
    return block;
}

DesBlock Crypt(DesBlockMode mode, const DesBlock& key, const DesBlock& in) {
    DesSubkeyTable table;
    DesBuildSubkeys(key, table);
    DesBlock out{};
    DesCryptBlock(mode, in, out, table);
    return out;
}

// NIST SP 800-17 tables, the classic vectors and Rivest's chain.
TEST(Des, KnownAnswersEncryptAndDecrypt) {
    std::set<std::string> tables;
    for (const auto& c : test::ReadVectors("des_kat.txt", {"table", "key", "plain", "cipher"})) {
        SCOPED_TRACE(c["table"] + " at des_kat.txt line " + std::to_string(c.line));
        tables.insert(c["table"]);
        const DesBlock key = BlockFromHex(c["key"]);
        EXPECT_EQ(Crypt(DesEncrypt, key, BlockFromHex(c["plain"])), BlockFromHex(c["cipher"]));
        EXPECT_EQ(Crypt(DesDecrypt, key, BlockFromHex(c["cipher"])), BlockFromHex(c["plain"]));
    }
    const std::set<std::string> expected = {"variable-plaintext", "inverse-permutation", "variable-key",
                                            "permutation-operation", "substitution-table", "classic",
                                            "rivest85"};
    EXPECT_EQ(tables, expected);
}

// The round keys K1 and K16 of the worked example key 133457799BBCDFF1.
TEST(Des, RoundKeysInStandardOrder) {
    DesSubkeyTable table;
    DesBuildSubkeys(BlockFromHex("133457799BBCDFF1"), table);
    const DesRoundKey k1 = {0x1B, 0x02, 0xEF, 0xFC, 0x70, 0x72};
    const DesRoundKey k16 = {0xCB, 0x3D, 0x8B, 0x0E, 0x17, 0xF5};
    EXPECT_EQ(table.key[0], k1);
    EXPECT_EQ(table.key[15], k16);
}

TEST(Des, ParityBitsAreIgnored) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        DesBlock key, block;
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        DesBlock flipped = key;
        for (auto& b : flipped) b ^= static_cast<std::uint8_t>(rng() & 1);
        DesSubkeyTable a, b;
        DesBuildSubkeys(key, a);
        DesBuildSubkeys(flipped, b);
        ASSERT_EQ(a.key, b.key);
        ASSERT_EQ(Crypt(DesEncrypt, key, block), Crypt(DesEncrypt, flipped, block));
    }
}

// The all-zero key has all-zero round keys, so DES under it is an involution.
TEST(Des, ZeroKeyEncryptEqualsDecrypt) {
    DesSubkeyTable table;
    DesBuildSubkeys(DesBlock{}, table);
    for (const auto& k : table.key) {
        EXPECT_EQ(k, DesRoundKey{});
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        DesBlock block;
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        DesBlock enc{}, dec{};
        DesCryptBlock(DesEncrypt, block, enc, table);
        DesCryptBlock(DesDecrypt, block, dec, table);
        ASSERT_EQ(enc, dec);
    }
}

TEST(Des, InPlaceEqualsSeparateAndInputUnchanged) {
    DesSubkeyTable table;
    DesBuildSubkeys(BlockFromHex("0123456789ABCDEF"), table);
    const DesBlock input = BlockFromHex("4E6F772069732074");
    for (DesBlockMode mode : {DesEncrypt, DesDecrypt}) {
        DesBlock in = input;
        DesBlock separate{};
        DesCryptBlock(mode, in, separate, table);
        EXPECT_EQ(in, input);
        DesBlock same = input;
        DesCryptBlock(mode, same, same, table);
        EXPECT_EQ(same, separate);
    }
    DesBlock out{};
    DesCryptBlock(DesEncrypt, input, out, table);
    EXPECT_EQ(out, BlockFromHex("3FA40E8A984D4815"));
}

// A second schedule replaces every entry, whatever the table held before.
TEST(Des, RebuildReplacesAllRoundKeys) {
    const DesBlock first = BlockFromHex("0123456789ABCDEF");
    const DesBlock second = BlockFromHex("FEDCBA9876543210");
    DesSubkeyTable reused;
    DesBuildSubkeys(first, reused);
    DesBuildSubkeys(second, reused);
    DesSubkeyTable fresh;
    DesBuildSubkeys(second, fresh);
    EXPECT_EQ(reused.key, fresh.key);
}

TEST(Des, DecryptInvertsEncryptOnRandomBlocks) {
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        DesBlock key, block;
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(Crypt(DesDecrypt, key, Crypt(DesEncrypt, key, block)), block);
    }
}

}  // namespace
}  // namespace zorvane

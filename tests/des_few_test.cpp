// The vector rounds for short runs (Des/few.hpp) against the reference
// routines of Des/reference.cpp, on each instruction set this CPU has.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Des/few.hpp"
#include "Des/reference.hpp"
#include "Des/table_des.hpp"
#include "common/cpu.hpp"
#include "vectors.hpp"

namespace zorvane {
namespace {

using namespace Des;  // the reference routines of FIPS 46-3

using Rounds = void (*)(const table_des::Schedule&, bool, unsigned, const std::uint8_t*, std::uint8_t*) noexcept;

struct Isa {
    const char* name;
    const char* id;  // for the test's name
    Rounds rounds;
    bool (*available)() noexcept;
};

const Isa kIsas[] = {{"AVX-512", "Avx512", few::FewRoundsAvx512, common::cpu::HasAvx512},
                     {"AVX2", "Avx2", few::FewRoundsAvx2, common::cpu::HasAvx2}};

void PrintTo(const Isa& isa, std::ostream* os) { *os << isa.name; }

class DesFew : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "the CPU lacks " << GetParam().name;
    }
};

std::vector<std::uint8_t> Expected(const DesBlock& key, bool decrypt, const std::vector<std::uint8_t>& in) {
    DesSubkeyTable table;
    DesBuildSubkeys(key, table);
    std::vector<std::uint8_t> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += 8) {
        DesBlock block, result;
        std::memcpy(block.data(), &in[at], 8);
        DesCryptBlock(decrypt ? DesDecrypt : DesEncrypt, block, result, table);
        std::memcpy(&out[at], result.data(), 8);
    }
    return out;
}

// Every width, random keys and blocks, both directions, to another buffer
// and in place; the bytes after the last block are left as they were.
TEST_P(DesFew, EveryWidthMatchesReference) {
    std::mt19937_64 rng(41);
    constexpr std::size_t kGuard = 24;
    for (unsigned width = 1; width <= few::kFewWidth; ++width) {
        for (int trial = 0; trial < 4; ++trial) {
            DesBlock key;
            for (auto& b : key) b = static_cast<std::uint8_t>(rng());
            table_des::Schedule schedule;
            table_des::BuildSchedule(key.data(), schedule);
            std::vector<std::uint8_t> in(8 * width);
            for (auto& b : in) b = static_cast<std::uint8_t>(rng());
            for (const bool decrypt : {false, true}) {
                const std::vector<std::uint8_t> expected = Expected(key, decrypt, in);
                std::vector<std::uint8_t> out(in.size() + kGuard, 0xA5);
                GetParam().rounds(schedule, decrypt, width, in.data(), out.data());
                ASSERT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + in.size()), expected)
                    << width << " blocks, decrypt " << decrypt;
                ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + in.size(), out.end()),
                          std::vector<std::uint8_t>(kGuard, 0xA5))
                    << "written past " << width << " blocks";
                std::vector<std::uint8_t> inPlace = in;
                GetParam().rounds(schedule, decrypt, width, inPlace.data(), inPlace.data());
                ASSERT_EQ(inPlace, expected) << width << " blocks in place, decrypt " << decrypt;
            }
        }
    }
}

DesBlock BlockFromHex(const std::string& hex) {
    const std::string bytes = test::HexDecode(hex);
    DesBlock block{};
    if (bytes.size() != block.size()) throw std::runtime_error("not a block: " + hex);
    std::memcpy(block.data(), bytes.data(), block.size());
    return block;
}

// The NIST tables and the classic vectors: each case alone, and each case
// in every place of a full group, the other places holding the other cases'
// blocks under the same key.
TEST_P(DesFew, KnownAnswers) {
    const auto cases = test::ReadVectors("des_kat.txt", {"table", "key", "plain", "cipher"});
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c]["table"] + " at des_kat.txt line " + std::to_string(cases[c].line));
        const DesBlock key = BlockFromHex(cases[c]["key"]);
        const DesBlock plain = BlockFromHex(cases[c]["plain"]), cipher = BlockFromHex(cases[c]["cipher"]);
        table_des::Schedule schedule;
        table_des::BuildSchedule(key.data(), schedule);
        DesBlock out{};
        GetParam().rounds(schedule, false, 1, plain.data(), out.data());
        EXPECT_EQ(out, cipher);
        GetParam().rounds(schedule, true, 1, cipher.data(), out.data());
        EXPECT_EQ(out, plain);

        std::vector<std::uint8_t> group(8 * few::kFewWidth);
        for (unsigned b = 0; b < few::kFewWidth; ++b) {
            const DesBlock other = BlockFromHex(cases[(c + b) % cases.size()]["plain"]);
            std::memcpy(&group[8 * b], other.data(), 8);
        }
        const unsigned place = static_cast<unsigned>(c % few::kFewWidth);
        std::memcpy(&group[8 * place], plain.data(), 8);
        const std::vector<std::uint8_t> expected = Expected(key, false, group);
        GetParam().rounds(schedule, false, few::kFewWidth, group.data(), group.data());
        EXPECT_EQ(group, expected);
        EXPECT_EQ(0, std::memcmp(&group[8 * place], cipher.data(), 8)) << "place " << place;
    }
}

INSTANTIATE_TEST_SUITE_P(Isas, DesFew, ::testing::ValuesIn(kIsas),
                         [](const ::testing::TestParamInfo<Isa>& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace zorvane

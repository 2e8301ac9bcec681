// MD5 of many texts side by side, at every lane count this CPU has: each
// digest equals the reference routines' digest of its text alone, whatever the
// mix of lengths around it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "md5/lanes.hpp"
#include "md5/reference.hpp"
#include "vectors.hpp"

namespace zorvane {
namespace {

using md5::lanes::Width;

// The widths to test: every one up to the widest this CPU has.
std::vector<Width> Widths() {
    std::vector<Width> widths;
    for (Width w : {Width::One, Width::Four, Width::Eight, Width::Sixteen}) {
        if (static_cast<int>(w) <= static_cast<int>(md5::lanes::Best())) widths.push_back(w);
    }
    return widths;
}

// The digests of `texts` in one call, as lowercase hex, one a text.
std::vector<std::string> Many(const std::vector<std::string>& texts, Width width) {
    std::string joined;
    std::vector<std::size_t> offsets{0};
    for (const auto& t : texts) {
        joined += t;
        offsets.push_back(joined.size());
    }
    std::string hex(32 * texts.size(), '?');
    md5::lanes::DigestHexMany(reinterpret_cast<const std::uint8_t*>(joined.data()), offsets.data(), texts.size(),
                              hex.data(), width);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(hex.substr(32 * i, 32));
    return out;
}

void ExpectEachAlone(const std::vector<std::string>& texts, Width width) {
    const auto got = Many(texts, width);
    ASSERT_EQ(got.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(got[i], md5::DigestToLowerHex(md5::DigestOfText(texts[i])))
            << "width " << static_cast<int>(width) << ", text " << i << " of " << texts.size() << ", "
            << texts[i].size() << " bytes";
    }
}

std::string Random(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(Md5Lanes, KnownAnswersInOneBatch) {
    std::vector<std::string> texts, digests;
    for (const auto& c : test::ReadVectors("md5.txt", {"message", "digest"})) {
        texts.push_back(test::HexDecode(c["message"]));
        digests.push_back(c["digest"]);
    }
    ASSERT_FALSE(texts.empty());
    for (Width w : Widths()) EXPECT_EQ(Many(texts, w), digests) << static_cast<int>(w);
}

TEST(Md5Lanes, EveryLengthUpTo300) {
    // In order of length, and in reverse, so that every length meets lanes
    // that start and finish at other blocks.
    std::mt19937_64 rng(5);
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 300; ++n) texts.push_back(Random(rng, n));
    for (Width w : Widths()) {
        ExpectEachAlone(texts, w);
        ExpectEachAlone(std::vector<std::string>(texts.rbegin(), texts.rend()), w);
    }
}

TEST(Md5Lanes, RandomMixesOfLengthsAndCounts) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> texts(rng() % 41);
        const std::size_t longest = round % 3 == 0 ? 3000 : 130;
        for (auto& t : texts) t = Random(rng, rng() % (longest + 1));
        for (Width w : Widths()) ExpectEachAlone(texts, w);
    }
}

TEST(Md5Lanes, TextsWithOffsetsThatDoNotStartAtZero) {
    // Text i is texts + offsets[i]: a batch may be a window of a larger buffer.
    const std::string buffer = "xxHello, World!abc";
    const std::size_t offsets[] = {2, 15, 15, 18};
    for (Width w : Widths()) {
        std::string hex(96, '?');
        md5::lanes::DigestHexMany(reinterpret_cast<const std::uint8_t*>(buffer.data()), offsets, 3, hex.data(), w);
        EXPECT_EQ(hex, "65a8e27d8879283831b664bd8b7f0ad4d41d8cd98f00b204e9800998ecf8427e"
                       "900150983cd24fb0d6963f7d28e17f72");
    }
}

}  // namespace
}  // namespace zorvane

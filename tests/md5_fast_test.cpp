// The one-pass MD5 against MD5Init / MD5Update / MD5Final at every length
// around the padding boundaries and over all byte values.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "md5/reference.hpp"
#include "md5/scalar.hpp"

namespace zorvane {
namespace {

using namespace md5;  // the reference routines of RFC 1321

TEST(Md5Fast, SameDigestAsReferenceForEveryLengthUpTo600) {
    std::mt19937_64 rng(9);
    for (std::size_t n = 0; n <= 600; ++n) {
        std::string text(n, '\0');
        for (auto& c : text) c = static_cast<char>(rng());
        ASSERT_EQ(md5::scalar::Digest(text), DigestOfText(text)) << n;
    }
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(md5::scalar::Digest(all), DigestOfText(all));
}

}  // namespace
}  // namespace zorvane

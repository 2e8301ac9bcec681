// The table-driven and bitsliced DES, the choice between them, and the hex
// text services against the reference routines of Des/reference.cpp, which
// walk the FIPS 46-3 tables one bit at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zorvane/zorvane.hpp>

#include "Des/bitslice.hpp"
#include "Des/blocks.hpp"
#include "Des/reference.hpp"
#include "Des/table_des.hpp"
#include "Des/table_des_tables.hpp"
#include "Des/tables.hpp"
#include "common/cpu.hpp"
#include "common/hex.hpp"

namespace zorvane {
namespace {

using namespace Des;  // the reference routines of FIPS 46-3

namespace t = Des::tables;

// Bit n (from 1, the most significant first) of a value `width` bits wide.
bool BitOf(std::uint64_t v, unsigned width, unsigned n) { return (v >> (width - n)) & 1; }

// Pushes every input bit to the output positions whose table entry names it,
// the other way round from the compile-time code, which pulls.
std::uint64_t Permute(std::uint64_t in, unsigned inWidth, const std::uint8_t* table, unsigned outWidth) {
    std::uint64_t out = 0;
    for (unsigned from = 1; from <= inWidth; ++from) {
        if (!BitOf(in, inWidth, from)) continue;
        for (unsigned to = 1; to <= outWidth; ++to) {
            if (table[to - 1] == from) out |= std::uint64_t{1} << (outWidth - to);
        }
    }
    return out;
}

std::uint32_t RotateRight(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The rounds' truth tables, rebuilt here at run time from the standard's
// tables: each bit x is the S-box's output bit for the group x, and its
// place is where P sends that bit, in H form.
TEST(DesFastTables, RebuiltFromTheStandardTables) {
    for (const Des::table_des::SboxBit& entry : Des::table_des::kSboxBits) {
        SCOPED_TRACE(testing::Message() << "S" << entry.box + 1 << " bit " << entry.bit);
        for (unsigned b = 0; b < 64; ++b) {
            const unsigned row = (b & 0x20 ? 2 : 0) | (b & 1);
            const unsigned column = (b >> 1) & 0x0F;
            ASSERT_EQ((entry.bits >> b) & 1, (t::S[entry.box][16 * row + column] >> entry.bit) & 1u) << b;
        }
        const std::uint64_t s = std::uint64_t{1} << (4 * (7 - entry.box) + entry.bit);
        const auto f = static_cast<std::uint32_t>(Permute(s, 32, t::P, 32));
        ASSERT_EQ(RotateRight(f, 1), std::uint32_t{1} << entry.place);
    }
}

// IP and IP-1 as exchanges of bit groups, against the standard's tables, on
// every single-bit block and on random ones.
TEST(DesFastTables, PermutationsMatchTheStandardTables) {
    std::vector<std::uint64_t> blocks;
    for (unsigned n = 0; n < 64; ++n) blocks.push_back(std::uint64_t{1} << n);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 1000; ++i) blocks.push_back(rng());
    for (std::uint64_t in : blocks) {
        const std::uint64_t ip = Permute(in, 64, t::IP, 64);
        const Des::table_des::Halves h = Des::table_des::InitialPermutation(in);
        ASSERT_EQ(h.l, RotateRight(static_cast<std::uint32_t>(ip >> 32), 1)) << std::hex << in;
        ASSERT_EQ(h.r, RotateRight(static_cast<std::uint32_t>(ip), 1)) << std::hex << in;
        // IP-1 is fed the H form of R16 L16.
        const std::uint32_t hi = RotateRight(static_cast<std::uint32_t>(in >> 32), 1);
        const std::uint32_t lo = RotateRight(static_cast<std::uint32_t>(in), 1);
        ASSERT_EQ(Des::table_des::FinalPermutation(hi, lo), Permute(in, 64, t::IP_1, 64)) << std::hex << in;
    }
}

// Round key n of the reference table, in the two-word layout of the fast code:
// groups of six bits in bits 7..2 of the bytes, S1 S3 S5 S7 in word 0.
std::pair<std::uint32_t, std::uint32_t> FastLayout(const DesRoundKey& k) {
    std::uint64_t bits = 0;
    for (std::uint8_t byte : k) bits = (bits << 8) | byte;
    std::uint32_t w[2] = {};
    for (unsigned box = 0; box < 8; ++box) {
        const auto group = static_cast<std::uint32_t>((bits >> (42 - 6 * box)) & 0x3F);
        w[box % 2] |= group << (8 * (3 - box / 2) + 2);
    }
    return {w[0], w[1]};
}

TEST(DesFast, ScheduleMatchesReferenceRoundKeys) {
    // Every single-bit key first (parity bits included), which shows where
    // each key bit goes; then random keys, whose bits share table rows.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 64 + 500; ++i) {
        DesBlock key;
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        if (i < 64) {
            key.fill(0);
            key[i / 8] = static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        if (i == 64) key.fill(0);
        if (i == 65) key.fill(0xFF);
        DesSubkeyTable reference;
        DesBuildSubkeys(key, reference);
        std::vector<Des::table_des::Schedule> built(3);
        Des::table_des::BuildSchedule(key.data(), built[0]);
        Des::table_des::BuildSchedulePortable(key.data(), built[1]);
        if (common::cpu::HasAvx2()) {
            Des::table_des::BuildScheduleAvx2(key.data(), built[2]);
        } else {
            built.pop_back();
        }
        for (const auto& fast : built) {
            for (int round = 0; round < 16; ++round) {
                const auto [w0, w1] = FastLayout(reference.key[round]);
                ASSERT_EQ(fast.k[2 * round], w0) << "round " << round + 1;
                ASSERT_EQ(fast.k[2 * round + 1], w1) << "round " << round + 1;
            }
        }
    }
}

// A text key of every length, its zero bytes inside it too: the schedule of
// its key block (the key zero-padded to 8 bytes, then its first 8).
TEST(DesFast, TextScheduleIsThatOfTheKeyBlock) {
    std::mt19937_64 rng(6);
    for (std::size_t n = 0; n <= 12; ++n) {
        for (int i = 0; i < 20; ++i) {
            std::string key(n, '\0');
            for (auto& c : key) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
            DesBlock block{};
            std::memcpy(block.data(), key.data(), std::min<std::size_t>(n, 8));
            Des::table_des::Schedule fromText, fromBlock;
            Des::table_des::BuildTextSchedule(key, fromText);
            Des::table_des::BuildSchedule(block.data(), fromBlock);
            ASSERT_TRUE(std::equal(std::begin(fromText.k), std::end(fromText.k), std::begin(fromBlock.k)))
                << "key of " << n << " bytes";
        }
    }
}

// Random blocks through the reference and through fast routines, for each
// count of blocks given, both directions and in place.
using BlockRoutine = std::function<void(const Des::table_des::Schedule&, bool decrypt, const std::uint8_t*,
                                        std::uint8_t*, std::size_t)>;
struct Named {
    std::string name;
    BlockRoutine routine;
};

void ExpectSameAsReference(const std::vector<Named>& routines, const std::vector<std::size_t>& counts,
                           std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (std::size_t n : counts) {
        DesBlock key;
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        DesSubkeyTable reference;
        DesBuildSubkeys(key, reference);
        Des::table_des::Schedule fast;
        Des::table_des::BuildSchedule(key.data(), fast);
        std::vector<std::uint8_t> in(8 * n);
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        for (bool decrypt : {false, true}) {
            std::vector<std::uint8_t> expected(in.size());
            for (std::size_t k = 0; k < n; ++k) {
                DesBlock block, result;
                std::memcpy(block.data(), &in[8 * k], 8);
                DesCryptBlock(decrypt ? DesDecrypt : DesEncrypt, block, result, reference);
                std::memcpy(&expected[8 * k], result.data(), 8);
            }
            for (const auto& [name, routine] : routines) {
                std::vector<std::uint8_t> out(in.size()), inPlace = in;
                routine(fast, decrypt, in.data(), out.data(), n);
                ASSERT_EQ(out, expected) << name << ", " << n << " blocks, decrypt " << decrypt;
                routine(fast, decrypt, inPlace.data(), inPlace.data(), n);
                ASSERT_EQ(inPlace, expected) << name << ", " << n << " blocks in place, decrypt " << decrypt;
            }
        }
    }
}

void ExpectSameAsReference(const BlockRoutine& routine, const std::vector<std::size_t>& counts,
                           std::uint64_t seed) {
    ExpectSameAsReference({{"", routine}}, counts, seed);
}

std::vector<std::size_t> Counts(std::size_t from, std::size_t to) {
    std::vector<std::size_t> counts;
    for (std::size_t n = from; n <= to; ++n) counts.push_back(n);
    return counts;
}

// The CPUs of every kind this machine can stand in for: each instruction
// set the DES code has, with the ones below it, with BMI2 and without.
std::vector<Des::blocks::Cpu> CpuKinds() {
    const Des::blocks::Cpu here = Des::blocks::Cpu::This();
    std::vector<Des::blocks::Cpu> kinds;
    for (const bool bmi2 : {false, true}) {
        if (bmi2 && !here.bmi2) continue;
        Des::blocks::Cpu c;
        c.bmi2 = bmi2;
        kinds.push_back(c);  // no vector code: the rounds alone
        if (!here.sse2) continue;
        c.sse2 = true;
        kinds.push_back(c);
        if (!here.avx2) continue;
        c.avx2 = true;
        kinds.push_back(c);
        if (!here.avx512) continue;
        c.avx512 = true;
        kinds.push_back(c);
    }
    return kinds;
}

std::string Describe(const Des::blocks::Cpu& c) {
    return std::string(c.avx512 ? "AVX-512" : c.avx2 ? "AVX2" : c.sse2 ? "SSE2" : "no vector code") +
           (c.bmi2 ? ", BMI2" : "");
}

// Every count up to 80 blocks, then around each multiple of the bitsliced
// widths and each count where the choice of passes changes.
std::vector<std::size_t> DispatchCounts() {
    std::vector<std::size_t> counts = Counts(0, 80);
    for (std::size_t edge : {113, 128, 176, 192, 208, 256, 257, 306, 384, 512, 640, 720, 768, 1024, 1152, 1280}) {
        for (std::size_t n = edge - 3; n <= edge + 3; ++n) counts.push_back(n);
    }
    return counts;
}

// Both kinds of rounds, where the CPU has them, in groups of every width.
TEST(DesFast, RoundsOfEveryWidthMatchReference) {
    using Rounds =
        void (*)(const Des::table_des::Schedule&, bool, unsigned, const std::uint8_t*, std::uint8_t*) noexcept;
    std::vector<Rounds> kinds = {Des::table_des::RoundsCt};
#if defined(__x86_64__)
    if (common::cpu::HasBmi2()) kinds.push_back(Des::table_des::RoundsBextr);
#endif
    for (const Rounds rounds : kinds) {
        for (unsigned width = 1; width <= Des::table_des::kCtWidth; ++width) {
            ExpectSameAsReference(
                [width, rounds](const Des::table_des::Schedule& s, bool decrypt, const std::uint8_t* in,
                                std::uint8_t* out, std::size_t n) {
                    for (std::size_t b = 0; b < n; b += width) rounds(s, decrypt, width, in + 8 * b, out + 8 * b);
                },
                {width, 3 * width}, 10 + width);
        }
    }
}

// The path covers the run exactly, in passes that the CPU has, the last of
// them padded by fewer blocks than a pass takes, and leaves the rounds
// fewer blocks than a pass would take.
TEST(DesFast, PathCoversEveryBlockOnce) {
    for (const auto& cpu : CpuKinds()) {
        for (std::size_t n = 0; n <= 3000; ++n) {
            const Des::blocks::Path p = Des::blocks::ChoosePath(n, cpu);
            SCOPED_TRACE(Describe(cpu) + ", " + std::to_string(n) + " blocks");
            ASSERT_EQ(p.whole + p.last + p.inRounds, n);
            ASSERT_EQ(p.whole == 0, p.wide == Des::blocks::Pass::None);
            ASSERT_EQ(p.whole % std::max<std::size_t>(Des::blocks::BlocksOf(p.wide), 1), 0u);
            ASSERT_LE(p.last, Des::blocks::BlocksOf(p.narrow));
            ASSERT_EQ(p.last == 0, p.narrow == Des::blocks::Pass::None);
            // The rounds never take what a pass of the CPU's widest kind holds.
            const std::size_t widest = cpu.avx512 ? Des::bitslice::kAvx512Blocks
                                       : cpu.avx2 ? Des::bitslice::kAvx2Blocks
                                                  : Des::bitslice::kNarrowBlocks;
            ASSERT_LT(p.inRounds, cpu.sse2 ? widest : n + 1);
            for (const auto pass : {p.wide, p.narrow}) {
                ASSERT_TRUE(pass != Des::blocks::Pass::Avx512 || cpu.avx512);
                ASSERT_TRUE((pass != Des::blocks::Pass::Avx2 && pass != Des::blocks::Pass::Avx128) || cpu.avx2);
                ASSERT_TRUE(pass == Des::blocks::Pass::None || cpu.sse2);
            }
        }
    }
}

// Whatever path the count takes on every kind of CPU.
TEST(DesFast, DispatchedRoutineMatchesReferenceOnEveryCpu) {
    std::vector<Named> routines;
    std::string kinds;
    for (const auto& cpu : CpuKinds()) {
        kinds += (kinds.empty() ? "" : "; ") + Describe(cpu);
        routines.push_back({Describe(cpu), [cpu](const Des::table_des::Schedule& s, bool decrypt,
                                                 const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
                                (decrypt ? Des::blocks::Decrypt : Des::blocks::Encrypt)(s, in, out, n, cpu);
                            }});
    }
    RecordProperty("cpu_kinds", kinds);  // which paths this machine ran
    ExpectSameAsReference(routines, DispatchCounts(), 2);
}

// Encryption to hex of a text that need not end on a block, on every kind of
// CPU: every byte count around the counts where the path changes.
TEST(DesFast, EncryptionToHexMatchesReferenceOnEveryCpu) {
    std::mt19937_64 rng(9);
    std::vector<std::size_t> sizes;
    for (std::size_t blocks : DispatchCounts()) {
        if (blocks == 0) continue;
        sizes.push_back(8 * blocks);
        sizes.push_back(8 * blocks - 1 - rng() % 7);
    }
    for (const std::size_t size : sizes) {
        std::string text(size, '\0'), key(8, '\0');
        for (auto& c : text) c = static_cast<char>(rng());
        for (auto& c : key) c = static_cast<char>(rng());
        text.back() = '\x5A';  // the reference refuses a last zero byte
        const std::string expected = CipherToUpperHex(EncryptTextBlocks(text, key));
        const Des::table_des::TextSchedule schedule(key);
        for (const auto& cpu : CpuKinds()) {
            std::string hex(expected.size() + 16, '#');
            Des::blocks::EncryptToHex(schedule.s, reinterpret_cast<const std::uint8_t*>(text.data()), size,
                                      hex.data(), cpu);
            ASSERT_EQ(hex.substr(0, expected.size()), expected) << Describe(cpu) << ", " << size << " bytes";
            ASSERT_EQ(hex.substr(expected.size()), std::string(16, '#')) << "written past the end";
        }
    }
}

// The AVX2 key masks are the SSE2 ones, for keys with every bit pattern of a
// round-key word.
TEST(DesBitslice, KeyMasksOfEveryBuilderAgree) {
    if (!common::cpu::HasAvx2()) GTEST_SKIP() << "this CPU or build has no AVX2";
    std::mt19937_64 rng(7);
    for (int i = 0; i < 64; ++i) {
        std::uint8_t key[8];
        for (auto& b : key) b = static_cast<std::uint8_t>(i < 2 ? -i : static_cast<int>(rng()));
        Des::table_des::Schedule s;
        Des::table_des::BuildSchedule(key, s);
        for (bool decrypt : {false, true}) {
            Des::bitslice::KeyBits sse2, avx2;
            Des::bitslice::MakeKeyBits(s, decrypt, sse2);
            Des::bitslice::MakeKeyBitsAvx2(s, decrypt, avx2);
            ASSERT_EQ(std::memcmp(&sse2, &avx2, sizeof sse2), 0) << i << " " << decrypt;
        }
    }
}

// The services against the reference steps on random texts of every length
// up to 600 bytes, all byte values, random keys of 0 to 20 bytes.
TEST(DesFastText, ServicesMatchReferenceSteps) {
    std::mt19937_64 rng(3);
    for (std::size_t n = 0; n <= 600; ++n) {
        std::string text(n, '\0'), key(rng() % 21, '\0');
        for (auto& c : text) c = static_cast<char>(rng());
        for (auto& c : key) c = static_cast<char>(rng());
        if (n > 0 && text.back() == '\0') text.back() = '\x80';
        const std::string expected = CipherToUpperHex(EncryptTextBlocks(text, key));
        const std::string hex = EncryStrHex(text, key);
        ASSERT_EQ(hex, expected) << n;
        ASSERT_EQ(TextCipher(key).EncryptHex(text), expected) << n;
        // Any case, an odd last character of any value, a partial last block.
        std::string mixed = hex;
        for (auto& c : mixed) {
            if (c >= 'A' && rng() % 2) c = static_cast<char>(c - 'A' + 'a');
        }
        mixed += std::string(2 * (rng() % 8), '7') + static_cast<char>(rng());
        const std::string plain = DecryptTextBlocks(HexToCipherBytes(mixed.substr(0, mixed.size() - 1)), key);
        ASSERT_EQ(plain, text) << n;
        ASSERT_EQ(DecryStrHex(mixed, key), plain) << n;
        ASSERT_EQ(TextCipher(key).DecryptHex(mixed), plain) << n;
    }
}

// Texts long enough for the bitsliced passes, around every count where the
// encryption changes how it splits the blocks (whole 256-block passes written
// straight to hex, a 128-block pass, a padded pass, the table code), and the
// chunk size of the text layer; each with a partial last block too.
TEST(DesFastText, LongTextsMatchReferenceSteps) {
    std::mt19937_64 rng(11);
    for (std::size_t blocks : {127, 128, 129, 175, 176, 177, 200, 255, 256, 257, 383, 384, 385, 431, 432, 600}) {
        for (std::size_t cut : {0, 3}) {
            const std::size_t n = 8 * blocks - cut;
            std::string text(n, '\0'), key(rng() % 21, '\0');
            for (auto& c : text) c = static_cast<char>(rng());
            for (auto& c : key) c = static_cast<char>(rng());
            if (text.back() == '\0') text.back() = '\x01';
            const std::string expected = CipherToUpperHex(EncryptTextBlocks(text, key));
            ASSERT_EQ(EncryStrHex(text, key), expected) << n;
            ASSERT_EQ(DecryStrHex(expected, key), DecryptTextBlocks(HexToCipherBytes(expected), key)) << n;
        }
    }
}

// Every byte value that is no hex digit, at every paired position of a text
// long enough for the vector code and its scalar tail, is refused; the same
// byte as the odd last character is not.
TEST(DesFastText, EveryNonDigitAtEveryPairedPositionIsRefused) {
    const std::string good = EncryStrHex(std::string(40, 'q'), "k");  // 80 digits
    std::string digits;
    for (int c = 0; c < 256; ++c) {
        if (!std::isxdigit(c)) digits += static_cast<char>(c);
    }
    for (std::size_t length : {good.size(), good.size() - 2, std::size_t{34}}) {
        for (std::size_t pos = 0; pos < length; ++pos) {
            for (char bad : digits) {
                std::string hex = good.substr(0, length);
                hex[pos] = bad;
                ASSERT_THAT([&] { DecryStrHex(hex, "k"); },
                            testing::ThrowsMessage<Exception>(testing::StrEq("Error: not a Hex String")))
                    << "length " << length << " pos " << pos << " byte " << int(static_cast<unsigned char>(bad));
            }
        }
        for (char bad : digits) {
            ASSERT_EQ(DecryStrHex(good.substr(0, length) + bad, "k"), DecryStrHex(good.substr(0, length), "k"));
        }
    }
}

// The vector widths this CPU can decode with, the scalar code included.
std::vector<common::hex::Vectors> DecodeWidths() {
    std::vector<common::hex::Vectors> widths;
    for (auto w : {common::hex::Vectors::None, common::hex::Vectors::Sse2, common::hex::Vectors::Avx2,
                   common::hex::Vectors::Avx512}) {
        if (w <= common::hex::Widest()) widths.push_back(w);
    }
    return widths;
}

TEST(Hex, EncodeAndDecodeAllByteValuesAtEveryOffset) {
    std::vector<std::uint8_t> bytes(256 + 40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t offset = 0; offset < 40; ++offset) {
        const std::size_t n = bytes.size() - offset;
        std::string upper(2 * n, '?'), lower(2 * n, '?');
        common::hex::EncodeUpper(bytes.data() + offset, n, upper.data());
        common::hex::EncodeLower(bytes.data() + offset, n, lower.data());
        const std::string view(reinterpret_cast<const char*>(bytes.data() + offset), n);
        ASSERT_EQ(upper, CipherToUpperHex(view));
        std::string expectedLower = upper;
        for (auto& c : expectedLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(lower, expectedLower);
        for (const auto width : DecodeWidths()) {
            for (const std::string* hex : {&upper, &lower}) {
                std::vector<std::uint8_t> back(n);
                ASSERT_TRUE(common::hex::Decode(hex->data(), n, back.data(), width));
                ASSERT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
                    << "width " << static_cast<int>(width) << ", offset " << offset;
            }
        }
        ASSERT_TRUE(common::hex::AllDigits(upper.data(), upper.size()));
    }
}

// Every byte that is no hex digit, at every position of 120 pairs (one step
// of 64, one of 32, then 16 and 8 and the scalar rest), is refused by every
// width.
TEST(Hex, EveryNonDigitAtEveryPositionIsRefusedByEveryWidth) {
    std::string good(240, '0');
    for (std::size_t i = 0; i < good.size(); ++i) good[i] = "0123456789abcdefABCDEF"[i % 22];
    std::vector<std::uint8_t> out(120);
    for (const auto width : DecodeWidths()) {
        ASSERT_TRUE(common::hex::Decode(good.data(), 120, out.data(), width));
        for (std::size_t pos = 0; pos < good.size(); ++pos) {
            for (int c = 0; c < 256; ++c) {
                if (std::isxdigit(c)) continue;
                std::string hex = good;
                hex[pos] = static_cast<char>(c);
                ASSERT_FALSE(common::hex::Decode(hex.data(), 120, out.data(), width))
                    << "width " << static_cast<int>(width) << ", position " << pos << ", byte " << c;
            }
        }
    }
}

}  // namespace
}  // namespace zorvane

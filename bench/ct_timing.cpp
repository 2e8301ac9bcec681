// Timing check of the core API, in the manner of dudect: calls with a fixed
// secret and calls with random secrets, interleaved at random, each timed
// alone; Welch's t between the two classes says whether their times differ.
// |t| above 4.5 is taken as a leak. As dudect does, t is also computed over
// the fastest measurements only (the classes cropped at the same
// percentiles), since a leak in the common case can hide under the noise of
// the slow outliers; the largest |t| of all the crops is reported.
//
// Rows: encryption with the key secret (text fixed), with the text secret
// (key fixed) and with both; decryption with the key secret (the hex is a
// cipher text: public); 1, 2, 8 and 64 blocks. The rows "none" are the
// control: both classes get the fixed inputs, so any |t| there is the
// method's own noise on this machine.
//   zorvane_ct_timing [measurements per row]   (scripts/bench-ct runs it)
#include <zorvane/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// A timestamp: the cycle counter, fenced so that the call lies between two
// reads, or the steady clock where there is none.
inline std::uint64_t Now() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_lfence();
    const std::uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct Welch {
    double n[2] = {}, mean[2] = {}, m2[2] = {};
    void Add(int c, double x) {
        n[c] += 1;
        const double d = x - mean[c];
        mean[c] += d / n[c];
        m2[c] += d * (x - mean[c]);
    }
    double T() const {
        if (n[0] < 2 || n[1] < 2) return 0;
        const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
        const double se = std::sqrt(v0 / n[0] + v1 / n[1]);
        return se == 0 ? 0 : (mean[0] - mean[1]) / se;
    }
};

enum class Secret { None, Key, Text, Both };
enum class Op { Encrypt, Decrypt };

struct Row {
    Op op;
    Secret secret;
    std::size_t blocks;
};

struct Result {
    double maxT = 0;
    double tAll = 0;
    double median[2] = {};
};

Result Measure(const Row& row, std::size_t count, std::mt19937_64& rng) {
    const std::size_t textSize = 8 * row.blocks;
    const bool keySecret = row.secret == Secret::Key || row.secret == Secret::Both;
    const bool textSecret = row.secret == Secret::Text || row.secret == Secret::Both;
    std::vector<unsigned char> fixedKey(8, 0x5A), fixedText(textSize, 'f');
    // Decryption reads a hex text that the fixed key wrote.
    std::string hex(zorvane_encrypted_size(textSize), '\0');
    zorvane_encrypt_hex(fixedText.data(), textSize, fixedKey.data(), 8, hex.data(), hex.size(), nullptr);

    std::vector<int> cls(count);
    std::vector<unsigned char> keys(8 * count), texts(textSize * count);
    for (std::size_t i = 0; i < count; ++i) {
        cls[i] = static_cast<int>(rng() & 1);
        for (std::size_t b = 0; b < 8; ++b) {
            keys[8 * i + b] = cls[i] == 1 && keySecret ? static_cast<unsigned char>(rng()) : fixedKey[b];
        }
        for (std::size_t b = 0; b < textSize; ++b) {
            // No zero byte last: encryption would refuse the text.
            const auto r = static_cast<unsigned char>(1 + rng() % 255);
            texts[textSize * i + b] = cls[i] == 1 && textSecret ? r : fixedText[b];
        }
    }
    std::vector<double> time(count);
    std::vector<unsigned char> out(hex.size() + 16);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* key = &keys[8 * i];
        std::size_t size = 0;
        const std::uint64_t start = Now();
        if (row.op == Op::Encrypt) {
            zorvane_encrypt_hex(&texts[textSize * i], textSize, key, 8, reinterpret_cast<char*>(out.data()),
                                out.size(), &size);
        } else {
            zorvane_decrypt_hex(hex.data(), hex.size(), key, 8, out.data(), out.size(), &size);
        }
        time[i] = static_cast<double>(Now() - start);
    }

    Result r;
    std::vector<double> sorted = time;
    std::sort(sorted.begin(), sorted.end());
    Welch all;
    for (std::size_t i = 0; i < count; ++i) all.Add(cls[i], time[i]);
    r.tAll = all.T();
    r.maxT = std::fabs(r.tAll);
    for (double p : {0.50, 0.75, 0.90, 0.95, 0.99}) {
        const double limit = sorted[static_cast<std::size_t>(p * static_cast<double>(count - 1))];
        Welch w;
        for (std::size_t i = 0; i < count; ++i) {
            if (time[i] <= limit) w.Add(cls[i], time[i]);
        }
        r.maxT = std::max(r.maxT, std::fabs(w.T()));
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<double> mine;
        for (std::size_t i = 0; i < count; ++i) {
            if (cls[i] == c) mine.push_back(time[i]);
        }
        std::nth_element(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2), mine.end());
        r.median[c] = mine[mine.size() / 2];
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::mt19937_64 rng(std::random_device{}());
    std::printf("%zu measurements a row, fixed and random classes interleaved; |t| > 4.5 counts as a leak\n", count);
    std::printf("%-8s %-6s %6s  %12s %12s  %8s %8s  %s\n", "call", "secret", "blocks", "median fixed",
                "median rand", "t (all)", "max |t|", "verdict");
    int leaks = 0;
    for (Op op : {Op::Encrypt, Op::Decrypt}) {
        for (Secret secret : {Secret::None, Secret::Key, Secret::Text, Secret::Both}) {
            if (op == Op::Decrypt && (secret == Secret::Text || secret == Secret::Both)) continue;
            for (std::size_t blocks : {1, 2, 8, 64}) {
                const Result r = Measure({op, secret, blocks}, count, rng);
                const bool leak = r.maxT > 4.5;
                leaks += leak;
                std::printf("%-8s %-6s %6zu  %12.0f %12.0f  %8.2f %8.2f  %s\n",
                            op == Op::Encrypt ? "encrypt" : "decrypt",
                            secret == Secret::None   ? "none"
                            : secret == Secret::Key  ? "key"
                            : secret == Secret::Text ? "text"
                                                     : "both",
                            blocks,
                            r.median[0], r.median[1], r.tAll, r.maxT, leak ? "LEAK" : "ok");
                std::fflush(stdout);
            }
        }
    }
    std::printf("%d of the rows over |t| = 4.5 (times in %s)\n", leaks,
#if defined(__x86_64__) || defined(__i386__)
                "cycles of the time-stamp counter"
#else
                "steady-clock ticks"
#endif
    );
    return 0;
}

// Constant-time check of the core API under valgrind's memcheck. Every byte
// of a key and of a plain text is marked undefined before a call, so that
// memcheck reports each branch and each memory address that depends on one;
// after the call only what is public by the format is marked defined again:
// the status, the sizes, and the output once the call has written it (the
// hex of a cipher text is public, and the driver must read a plain text to
// check it). Run as `valgrind --error-exitcode=1 ct_driver`: any report fails.
//
// What the format makes public, and so is declassified before a call:
// - every size, and the hex text that decryption reads (cipher text);
// - the last byte of a text given to encryption: whether it is zero decides
//   whether the call fails (the block calls, which refuse nothing, run with
//   every byte secret).
//
// A batch decryption moves each result to where the lengths of the results
// before it put it: those lengths are public (the call returns them as
// offsets) but computed from plain bytes inside the call, so the two
// routines that move and wipe by them are accepted by name
// (result_moves.supp); nothing else in the batch is.
//
// The hex encoder is also called by itself, on the short runs that its
// scalar code serves, and so are the AVX2 vector rounds for short runs
// (Des/few.hpp), with the round keys and the blocks secret, until the block
// paths call them.
//
// valgrind runs no AVX-512 code: the CPU it presents has none, so the
// AVX-512 passes and key schedules are not run here. The passes are the same
// bitsliced circuits and transposes as the AVX2 passes, in wider registers
// (and vpshufb/vpermb on register tables for hex), and the shifted-mask
// schedule the same source as the AVX2 one; the BITALG schedule is one bit
// gather a round by constant indexes; the AVX-512 rounds for short runs
// (Des/few_avx512.cpp) look their S-boxes up by register permutations and
// move the bits of P and E by byte-wise funnel extracts with constant
// distances, the data only ever an index into registers. None loads from an
// address computed from data. `--canary` makes one lookup indexed by a secret byte: the run must
// then fail, which shows that the marking reaches the library.
#include <valgrind/memcheck.h>
#include <zorvane/core.h>

#include "Des/few.hpp"
#include "Des/table_des.hpp"
#include "common/hex.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const char* what, std::size_t size) {
    if (!ok) {
        std::printf("FAIL: %s (size %zu)\n", what, size);
        ++failures;
    }
}

void Secret(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <class T>
void Public(const T& value) {
    Public(&value, sizeof value);
}

// Deterministic bytes, none of them zero (so that a text round-trips).
std::vector<unsigned char> Bytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(1 + x % 255);
    }
    return v;
}

// Block counts on both sides of every threshold of the block paths: the
// groups of the rounds (4 blocks, 32 for the vector rounds), the first
// bitsliced pass (7 to 13 blocks by instruction set with the scalar rounds,
// 49 with the AVX2 ones, 208 with AVX-512's, 113 on 32-bit x86), the widths
// of a pass (128, 256, 512), a padded last pass after whole ones, and a long
// run.
constexpr std::size_t kBlocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 31, 32, 33, 36, 48, 49, 50, 51,
                                   112, 113, 114, 127, 128, 129, 135, 136, 137, 141, 207, 208, 209, 255, 256, 257,
                                   304, 312, 511, 512, 513, 560, 8192};

void EncryptDecrypt(const std::vector<unsigned char>& key, std::size_t textSize, unsigned seed) {
    auto text = Bytes(textSize, seed);
    std::string hex(zorvane_encrypted_size(textSize), '\0');
    std::size_t hexSize = 0;
    Secret(key.data(), key.size());
    Secret(text.data(), text.size());
    if (!text.empty()) Public(&text.back(), 1);
    zorvane_status status = zorvane_encrypt_hex(text.data(), text.size(), key.data(), key.size(), hex.data(),
                                                hex.size(), &hexSize);
    Public(status);
    Public(hexSize);
    Public(hex.data(), hex.size());
    Check(status == ZORVANE_OK && hexSize == hex.size(), "encrypt", textSize);

    std::vector<unsigned char> plain(zorvane_decrypted_bound(hex.size()));
    std::size_t plainSize = 0;
    Secret(key.data(), key.size());
    status = zorvane_decrypt_hex(hex.data(), hex.size(), key.data(), key.size(), plain.data(), plain.size(),
                                 &plainSize);
    Public(status);
    Public(plainSize);
    Public(plain.data(), plain.size());
    Public(text.data(), text.size());
    Check(status == ZORVANE_OK && plainSize == textSize && std::memcmp(plain.data(), text.data(), textSize) == 0,
          "decrypt", textSize);
}

void CipherObject(const std::vector<unsigned char>& key, std::size_t blocks, unsigned seed) {
    Secret(key.data(), key.size());
    zorvane_cipher* cipher = zorvane_cipher_new(key.data(), key.size());
    Public(cipher);
    Check(cipher != nullptr, "cipher_new", key.size());
    if (cipher == nullptr) return;

    // Text calls, a partial last block.
    const std::size_t textSize = 8 * blocks - 3;
    auto text = Bytes(textSize, seed);
    std::string hex(zorvane_encrypted_size(textSize), '\0');
    std::size_t size = 0;
    Secret(text.data(), text.size());
    Public(&text.back(), 1);
    zorvane_status status = zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), hex.data(), hex.size(), &size);
    Public(status);
    Public(size);
    Public(hex.data(), hex.size());
    Check(status == ZORVANE_OK && size == hex.size(), "cipher_encrypt_hex", textSize);
    std::vector<unsigned char> plain(zorvane_decrypted_bound(hex.size()));
    status = zorvane_cipher_decrypt_hex(cipher, hex.data(), hex.size(), plain.data(), plain.size(), &size);
    Public(status);
    Public(size);
    Public(plain.data(), plain.size());
    Public(text.data(), text.size());
    Check(status == ZORVANE_OK && size == textSize && std::memcmp(plain.data(), text.data(), textSize) == 0,
          "cipher_decrypt_hex", textSize);

    // Block calls: every byte secret, zero bytes at the end included.
    auto block = Bytes(8 * blocks, seed + 1);
    block[8 * blocks - 1] = 0;
    block[8 * blocks - 2] = 0;
    std::string blockHex(16 * blocks, '\0');
    Secret(block.data(), block.size());
    status = zorvane_cipher_encrypt_blocks_hex(cipher, block.data(), block.size(), blockHex.data(),
                                               blockHex.size(), &size);
    Public(status);
    Public(size);
    Public(blockHex.data(), blockHex.size());
    Check(status == ZORVANE_OK && size == blockHex.size(), "cipher_encrypt_blocks_hex", block.size());
    std::vector<unsigned char> back(block.size());
    status = zorvane_cipher_decrypt_hex_blocks(cipher, blockHex.data(), blockHex.size(), back.data(), back.size(),
                                               &size);
    Public(status);
    Public(size);
    Public(back.data(), back.size());
    Public(block.data(), block.size());
    Check(status == ZORVANE_OK && back == block, "cipher_decrypt_hex_blocks", block.size());
    // The same hex as one text: every zero byte at the end is removed.
    status = zorvane_cipher_decrypt_hex(cipher, blockHex.data(), blockHex.size(), back.data(), back.size(), &size);
    Public(status);
    Public(size);
    Public(back.data(), back.size());
    Check(status == ZORVANE_OK && size == block.size() - 2 && std::memcmp(back.data(), block.data(), size) == 0,
          "cipher_decrypt_hex, zeros at the end", block.size());

    zorvane_cipher_free(cipher);
}

void Md5(std::size_t textSize, unsigned seed) {
    auto text = Bytes(textSize, seed);
    char whole[ZORVANE_MD5_HEX_SIZE], parts[ZORVANE_MD5_HEX_SIZE];
    Secret(text.data(), text.size());
    zorvane_status status = zorvane_md5_hex(text.data(), text.size(), whole);
    Public(status);
    Public(whole, sizeof whole);
    Check(status == ZORVANE_OK, "md5_hex", textSize);

    // In parts of uneven sizes, so that the pending block fills and empties.
    zorvane_md5_state state;
    status = zorvane_md5_init(&state);
    Public(status);
    Secret(text.data(), text.size());
    for (std::size_t at = 0, step = 1; at < textSize; at += step, step = step * 3 % 97 + 1) {
        const std::size_t n = step < textSize - at ? step : textSize - at;
        status = zorvane_md5_update(&state, text.data() + at, n);
        Public(status);
        Check(status == ZORVANE_OK, "md5_update", textSize);
    }
    status = zorvane_md5_final(&state, parts);
    Public(status);
    Public(parts, sizeof parts);
    Check(status == ZORVANE_OK && std::memcmp(whole, parts, sizeof whole) == 0, "md5 in parts", textSize);
}

// The hex encoder alone, with the short runs that take its scalar digits
// (the API's cipher texts and digests are long enough for the vector code
// on x86-64; 32-bit x86 without SSE2 and WebAssembly use the scalar ones).
void HexDigits(unsigned seed) {
    for (std::size_t n = 1; n <= 40; ++n) {
        auto bytes = Bytes(n, seed + static_cast<unsigned>(n));
        std::string upper(2 * n, '\0'), lower(2 * n, '\0');
        Secret(bytes.data(), n);
        zorvane::common::hex::EncodeUpper(bytes.data(), n, upper.data());
        zorvane::common::hex::EncodeLower(bytes.data(), n, lower.data());
        Public(upper.data(), upper.size());
        Public(lower.data(), lower.size());
        Public(bytes.data(), n);
        bool right = true;
        for (std::size_t i = 0; i < n; ++i) {
            char expected[3];
            std::snprintf(expected, sizeof expected, "%02X", bytes[i]);
            right = right && upper.compare(2 * i, 2, expected) == 0;
            std::snprintf(expected, sizeof expected, "%02x", bytes[i]);
            right = right && lower.compare(2 * i, 2, expected) == 0;
        }
        Check(right, "hex digits", n);
    }
}

// The batch calls over texts on both sides of the group of whole blocks
// (32 KiB) and of a text's own run (4 KiB), with a hex text that is no hex
// among them; every text's last byte public, as for one text.
void Batches(const std::vector<unsigned char>& key, unsigned seed) {
    Secret(key.data(), key.size());
    zorvane_cipher* cipher = zorvane_cipher_new(key.data(), key.size());
    Public(cipher);
    Check(cipher != nullptr, "cipher_new", key.size());
    if (cipher == nullptr) return;
    std::string texts;
    std::vector<std::size_t> offsets{0};
    for (std::size_t size : {0, 1, 7, 8, 9, 30, 64, 200, 4095, 4096, 30000, 5000, 3, 16}) {
        const auto text = Bytes(size, seed++);
        texts.append(text.begin(), text.end());
        offsets.push_back(texts.size());
    }
    const std::size_t count = offsets.size() - 1;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < count; ++i) digits += zorvane_encrypted_size(offsets[i + 1] - offsets[i]);
    std::string hex(digits, '\0');
    std::vector<std::size_t> hexOffsets(count + 1);
    std::vector<zorvane_status> statuses(count);
    Secret(texts.data(), texts.size());
    for (std::size_t i = 1; i <= count; ++i) {
        if (offsets[i] > offsets[i - 1]) Public(&texts[offsets[i] - 1], 1);
    }
    zorvane_status status = zorvane_cipher_encrypt_hex_many(cipher, texts.data(), offsets.data(), count, hex.data(),
                                                            hex.size(), hexOffsets.data(), statuses.data());
    Public(status);
    Public(hex.data(), hex.size());
    Public(hexOffsets.data(), hexOffsets.size() * sizeof hexOffsets[0]);
    Public(statuses.data(), statuses.size() * sizeof statuses[0]);
    Check(status == ZORVANE_OK && hexOffsets[count] == digits, "cipher_encrypt_hex_many", texts.size());

    // The same hex with a text that is no hex after the fourth.
    std::string hexes = hex.substr(0, hexOffsets[4]) + "0G" + hex.substr(hexOffsets[4]);
    std::vector<std::size_t> hexesOffsets(hexOffsets.begin(), hexOffsets.begin() + 5);
    hexesOffsets.push_back(hexOffsets[4] + 2);
    for (std::size_t i = 5; i <= count; ++i) hexesOffsets.push_back(hexOffsets[i] + 2);
    std::vector<unsigned char> plain(hex.size() / 2);
    std::vector<std::size_t> plainOffsets(count + 2);
    statuses.assign(count + 1, ZORVANE_OK);
    status = zorvane_cipher_decrypt_hex_many(cipher, hexes.data(), hexesOffsets.data(), count + 1, plain.data(),
                                             plain.size(), plainOffsets.data(), statuses.data());
    Public(status);
    Public(plain.data(), plain.size());
    Public(plainOffsets.data(), plainOffsets.size() * sizeof plainOffsets[0]);
    Public(statuses.data(), statuses.size() * sizeof statuses[0]);
    Public(texts.data(), texts.size());
    Check(status == ZORVANE_OK && statuses[4] == ZORVANE_NOT_HEX && plainOffsets[count + 1] == texts.size() &&
              std::memcmp(plain.data(), texts.data(), texts.size()) == 0,
          "cipher_decrypt_hex_many", texts.size());

    // The streams, in chunks of uneven sizes.
    std::string streamed;
    zorvane_encrypt_stream encrypt;
    status = zorvane_encrypt_stream_init(&encrypt, cipher);
    Public(status);
    const std::size_t textSize = offsets[count];
    Secret(texts.data(), textSize);
    Public(&texts[textSize - 1], 1);
    for (std::size_t at = 0, step = 1; at < textSize; at += step, step = step * 5 % 4099 + 1) {
        const std::size_t n = step < textSize - at ? step : textSize - at;
        std::string out(zorvane_encrypt_stream_update_size(&encrypt, n), '\0');
        std::size_t size = 0;
        status = zorvane_encrypt_stream_update(&encrypt, texts.data() + at, n, out.data(), out.size(), &size);
        Public(status);
        Public(size);
        Public(out.data(), out.size());
        streamed.append(out, 0, size);
    }
    char last[16];
    std::size_t size = 0;
    status = zorvane_encrypt_stream_final(&encrypt, last, sizeof last, &size);
    Public(status);
    Public(size);
    Public(last, sizeof last);
    streamed.append(last, size);
    std::string whole(zorvane_encrypted_size(textSize), '\0');
    status = zorvane_cipher_encrypt_hex(cipher, texts.data(), textSize, whole.data(), whole.size(), &size);
    Public(status);
    Public(whole.data(), whole.size());
    Check(status == ZORVANE_OK && streamed == whole, "encrypt stream", textSize);

    zorvane_decrypt_stream decrypt;
    status = zorvane_decrypt_stream_init(&decrypt, cipher);
    Public(status);
    std::vector<unsigned char> back;
    for (std::size_t at = 0, step = 1; at < whole.size(); at += step, step = step * 7 % 8209 + 1) {
        const std::size_t n = step < whole.size() - at ? step : whole.size() - at;
        std::vector<unsigned char> out(zorvane_decrypt_stream_update_size(&decrypt, n));
        status = zorvane_decrypt_stream_update(&decrypt, whole.data() + at, n, out.data(), out.size(), &size);
        Public(status);
        Public(size);
        Public(out.data(), out.size());
        back.insert(back.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    }
    unsigned long long zeros = 0;
    status = zorvane_decrypt_stream_final(&decrypt, nullptr, 0, &size, &zeros);
    Public(status);
    Public(zeros);
    Public(texts.data(), textSize);
    Check(status == ZORVANE_OK && back.size() - zeros == textSize &&
              std::memcmp(back.data(), texts.data(), textSize) == 0,
          "decrypt stream", textSize);
    zorvane_cipher_free(cipher);
}

// The AVX2 rounds of every group width, both directions, with the round
// keys and the blocks secret; the cipher text is public, and the plain text
// once it has come back.
void FewRoundsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    if (!__builtin_cpu_supports("avx2")) return;
    const auto key = Bytes(8, 77);
    zorvane::Des::table_des::Schedule schedule;
    zorvane::Des::table_des::BuildSchedule(key.data(), schedule);
    for (unsigned width : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 31u, 32u}) {
        auto blocks = Bytes(8 * width, 300 + width);
        std::vector<unsigned char> cipher(blocks.size()), back(blocks.size());
        Secret(&schedule, sizeof schedule);
        Secret(blocks.data(), blocks.size());
        zorvane::Des::few::FewRoundsAvx2(schedule, false, width, blocks.data(), cipher.data());
        Public(cipher.data(), cipher.size());
        zorvane::Des::few::FewRoundsAvx2(schedule, true, width, cipher.data(), back.data());
        Public(back.data(), back.size());
        Public(blocks.data(), blocks.size());
        Check(back == blocks, "AVX2 rounds, encrypted and decrypted", width);
    }
#endif
}

int Canary() {
    static const unsigned char table[256] = {1};
    unsigned char secret = 7;
    Secret(&secret, 1);
    volatile unsigned char read = table[secret];
    (void)read;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--canary") == 0) return Canary();
    if (!RUNNING_ON_VALGRIND) {
        std::printf("run me under valgrind --error-exitcode=1\n");
        return 2;
    }
    // Keys of every size that pads, fills or is cut to the key block.
    for (std::size_t keySize = 0; keySize <= 9; ++keySize) {
        const auto key = Bytes(keySize, 100 + static_cast<unsigned>(keySize));
        for (std::size_t textSize : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{11}}) {
            EncryptDecrypt(key, textSize, static_cast<unsigned>(keySize * 31 + textSize));
        }
    }
    const auto key = Bytes(8, 7);
    unsigned seed = 1;
    for (std::size_t blocks : kBlocks) {
        EncryptDecrypt(key, 8 * blocks, seed++);
        EncryptDecrypt(key, 8 * blocks - 5, seed++);
        CipherObject(key, blocks, seed++);
    }
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 1000, 65536}) Md5(size, seed++);
    Batches(key, seed++);
    HexDigits(seed);
    FewRoundsAvx2();
    std::printf("%s\n", failures == 0 ? "all results right" : "wrong results");
    return failures == 0 ? 0 : 1;
}

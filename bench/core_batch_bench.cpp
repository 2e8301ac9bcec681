// The batch calls of the core API against one call per record, for a column
// of short records (30 bytes, as names or e-mail addresses are): the batch
// gathers many records' blocks into the wide passes that one record alone
// never reaches. Items per second are records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zorvane/core.h>

namespace {

// Number of records in a column, shared by all the record benchmarks. Offset arrays hold one entry
// more, because record i runs from offsets[i] to offsets[i + 1] and the last record needs an end
// too.
constexpr std::size_t kRecords = 10000;

// Input for the record benchmarks: the texts lie end to end in one string, their hex in another,
// with the bounds of each record beside them. The hex comes from one single call per record, so it
// also serves as the expected result for the batch calls. `record` keeps the constructor's size,
// and 0 there means that no common stride exists.
struct Column {
    std::size_t record;
    std::string texts, hexes;
    std::vector<std::size_t> offsets, hexOffsets;
    // Made by the member initializer, so it is ready before the constructor body enciphers with
    // it; 10 is the length of the key text.
    zorvane_cipher* cipher = zorvane_cipher_new("column key", 10);

    // Records of `size` bytes; with size 0, of 10 to 60 bytes, mixed.
    explicit Column(std::size_t size) : record(size), offsets{0}, hexOffsets{0} {
        for (std::size_t i = 0; i < kRecords; ++i) {
            // The remainder lies in 0 to 50, so mixed lengths run from 10 to 60: record 0 gets 10
            // bytes, record 1 gets 10 + 37 = 47, record 7 gets 10 + 260 % 51 = 15.
            const std::size_t length = size != 0 ? size : 10 + (i * 37 + i / 7) % 51;
            // Letters only, so no text holds a zero byte, and dropping the zero padding after
            // decryption gives back exactly the text. The start shifts by 7 letters per record, so
            // neighbours differ.
            for (std::size_t k = 0; k < length; ++k) texts.push_back(static_cast<char>('a' + (i * 7 + k) % 26));
            offsets.push_back(texts.size());
            // The size is rounded up to whole 8-byte blocks, two digits a byte: 30 bytes take 4
            // blocks, hence 64 digits.
            std::string hex(zorvane_encrypted_size(length), '\0');
            std::size_t n = 0;
            zorvane_cipher_encrypt_hex(cipher, texts.data() + offsets[i], length, hex.data(), hex.size(), &n);
            hexes += hex;
            hexOffsets.push_back(hexes.size());
        }
    }
    ~Column() { zorvane_cipher_free(cipher); }
    // The destructor frees the cipher, so a copy would free it a second time.
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
};

void EncryptMany(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(column.hexes.size());
    std::vector<std::size_t> outOffsets(kRecords + 1);
    std::vector<zorvane_status> statuses(kRecords);
    for (auto _ : state) {
        zorvane_cipher_encrypt_hex_many(column.cipher, column.texts.data(), column.offsets.data(), kRecords,
                                        out.data(), out.size(), outOffsets.data(), statuses.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Checked after the loop, outside the timed part: the output of the last iteration must equal
    // the hex of the single calls, byte for byte.
    if (std::string(out.data(), out.size()) != column.hexes) state.SkipWithError("wrong result");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void EncryptEach(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    // One stride for all records, which holds only while they have the same length; this function
    // therefore needs a size other than 0.
    const std::size_t digits = zorvane_encrypted_size(column.record);
    std::vector<char> out(column.hexes.size());
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kRecords; ++i) {
            zorvane_cipher_encrypt_hex(column.cipher, column.texts.data() + column.record * i, column.record,
                                       out.data() + digits * i, digits, &n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void DecryptMany(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    // Two digits make one byte, so this has room for every record with its padding still on.
    std::vector<char> out(column.hexes.size() / 2);
    std::vector<std::size_t> outOffsets(kRecords + 1);
    std::vector<zorvane_status> statuses(kRecords);
    for (auto _ : state) {
        zorvane_cipher_decrypt_hex_many(column.cipher, column.hexes.data(), column.hexOffsets.data(), kRecords,
                                        out.data(), out.size(), outOffsets.data(), statuses.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The last offset is the total length kept. With 30-byte records 32 bytes are deciphered and
    // 30 kept, so 300,000 bytes of the 320,000 in `out` count.
    if (std::string(out.data(), outOffsets[kRecords]) != column.texts) state.SkipWithError("wrong result");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

// The reference of the batch rows: the records' hex gathered beforehand into
// one run, deciphered by one block call, no zero bytes dropped and no
// offsets written (the batch does both on top).
void DecryptGathered(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    std::string run;
    for (std::size_t i = 0; i < kRecords; ++i) {
        const std::size_t size = column.hexOffsets[i + 1] - column.hexOffsets[i];
        // 16 digits are one block, so this takes the whole blocks of the record and the run stays
        // aligned for a single block call.
        run.append(column.hexes, column.hexOffsets[i], size / 16 * 16);
    }
    std::vector<char> out(run.size() / 2);
    for (auto _ : state) {
        std::size_t n = 0;
        zorvane_cipher_decrypt_hex_blocks(column.cipher, run.data(), run.size(), out.data(), out.size(), &n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Only the first record can be compared in place: padding stays in this output, so with
    // 30-byte records the second one starts at byte 32, not 30.
    if (column.texts.compare(0, column.offsets[1], out.data(), column.offsets[1]) != 0) {
        state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void DecryptEach(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    const std::size_t digits = zorvane_encrypted_size(column.record);
    std::vector<char> out(column.hexes.size() / 2);
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kRecords; ++i) {
            // Output slots are half the hex stride, 32 bytes for a 30-byte record, which leaves
            // room for the padding.
            zorvane_cipher_decrypt_hex(column.cipher, column.hexes.data() + digits * i, digits,
                                       out.data() + digits / 2 * i, digits / 2, &n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

// MD5: the batch hashes the records side by side in vector lanes.
void Md5Many(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(ZORVANE_MD5_HEX_SIZE * kRecords);
    for (auto _ : state) {
        zorvane_md5_hex_many(column.texts.data(), column.offsets.data(), kRecords, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    char first[ZORVANE_MD5_HEX_SIZE];
    // Hashes the first record alone as the reference. It takes the length from `record`, so this
    // benchmark too needs a size other than 0.
    zorvane_md5_hex(column.texts.data(), column.record, first);
    // Both strings are built with an explicit length, so the comparison needs no terminator after
    // a digest.
    if (std::string(out.data(), sizeof first) != std::string(first, sizeof first)) state.SkipWithError("wrong result");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void Md5Each(benchmark::State& state) {
    const Column column(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(ZORVANE_MD5_HEX_SIZE * kRecords);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRecords; ++i) {
            zorvane_md5_hex(column.texts.data() + column.record * i, column.record,
                            out.data() + ZORVANE_MD5_HEX_SIZE * i);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

// One long text in chunks of 1 MiB of hex: the decryption stream against the
// block call on the same chunks (which gives the zero bytes at the end no
// thought). Bytes per second are hex digits.
constexpr std::size_t kChunk = 1 << 20, kLong = 64 * kChunk;

// 64 MiB of hex for a text of 32 MiB. That text is a whole number of blocks, so no padding is
// added and the hex fills kLong exactly.
struct LongHex {
    std::string hex;
    zorvane_cipher* cipher = zorvane_cipher_new("long key", 8);
    LongHex() {
        std::string text(kLong / 2, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 23);
        hex.resize(kLong);
        std::size_t n = 0;
        zorvane_cipher_encrypt_hex(cipher, text.data(), text.size(), hex.data(), hex.size(), &n);
    }
    ~LongHex() { zorvane_cipher_free(cipher); }
    LongHex(const LongHex&) = delete;
    LongHex& operator=(const LongHex&) = delete;
};

void DecryptStream(benchmark::State& state) {
    const LongHex text;
    std::vector<char> out(kChunk / 2);
    // Starts at 1 so that the check below passes only if the final call has set it to 0.
    unsigned long long zeros = 1;
    for (auto _ : state) {
        zorvane_decrypt_stream stream;
        // Each iteration deciphers the whole text as a new stream: init, then the updates in
        // order, then final.
        zorvane_decrypt_stream_init(&stream, text.cipher);
        for (std::size_t at = 0; at < kLong; at += kChunk) {
            std::size_t n = 0;
            // Every chunk overwrites `out`, so after the loop it holds the text of the last chunk.
            zorvane_decrypt_stream_update(&stream, text.hex.data() + at, kChunk, out.data(), out.size(), &n);
            benchmark::DoNotOptimize(out.data());
        }
        std::size_t n = 0;
        // No output room is offered: the text ends in a letter on a block boundary, so nothing
        // should be left to write and no zero bytes to count.
        zorvane_decrypt_stream_final(&stream, nullptr, 0, &n, &zeros);
        benchmark::ClobberMemory();
    }
    // The last chunk starts at text byte 63 * 524,288 = 33,030,144, which leaves 5 modulo 23, so
    // the first byte must be 'F'.
    if (zeros != 0 || out[0] != 'A' + (kLong / 2 - kChunk / 2) % 23) state.SkipWithError("wrong result");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLong));
}

void DecryptChunkBlocks(benchmark::State& state) {
    const LongHex text;
    std::vector<char> out(kChunk / 2);
    for (auto _ : state) {
        for (std::size_t at = 0; at < kLong; at += kChunk) {
            std::size_t n = 0;
            // Each chunk is a whole number of blocks, so it can be deciphered by itself with no
            // state carried over.
            zorvane_cipher_decrypt_hex_blocks(text.cipher, text.hex.data() + at, kChunk, out.data(), out.size(), &n);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLong));
}

}  // namespace

// 30 bytes need padding to 32, while 200 bytes are exactly 25 blocks and need none.
BENCHMARK(EncryptMany)->Name("CoreBatch_EncryptMany")->Arg(30)->Arg(200);
BENCHMARK(EncryptEach)->Name("CoreBatch_EncryptEach")->Arg(30)->Arg(200);
// Arg 0: records of 10 to 60 bytes, mixed.
BENCHMARK(DecryptMany)->Name("CoreBatch_DecryptMany")->Arg(30)->Arg(200)->Arg(0);
BENCHMARK(DecryptGathered)->Name("CoreBatch_DecryptGathered")->Arg(30)->Arg(200)->Arg(0);
// No Arg 0 here, since the function finds its records by a fixed stride.
BENCHMARK(DecryptEach)->Name("CoreBatch_DecryptEach")->Arg(30)->Arg(200);
BENCHMARK(Md5Many)->Name("CoreBatch_Md5Many")->Arg(30)->Arg(200);
BENCHMARK(Md5Each)->Name("CoreBatch_Md5Each")->Arg(30)->Arg(200);
// Milliseconds, as one iteration goes through all 64 chunks.
BENCHMARK(DecryptStream)->Name("CoreBatch_DecryptStream1MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptChunkBlocks)->Name("CoreBatch_DecryptBlocks1MiB")->Unit(benchmark::kMillisecond);

// The tool's record reader holds plain texts: a buffer it outgrows must be
// wiped before it goes back to the heap, and so must the buffer itself. Freed blocks are scanned here, before
// they are released, for a marker that only the record holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>

#include "records.hpp"

namespace {

constexpr char kMarker[] = "PLAINTEXT-MARKER";
bool gScanning = false;
int gMarkersFreed = 0;

void ScanAndFree(void* p) noexcept {
    if (p != nullptr && gScanning) {
        const std::size_t size = malloc_usable_size(p);
        const char* bytes = static_cast<const char*>(p);
        for (std::size_t i = 0; i + sizeof kMarker - 1 <= size; ++i) {
            if (std::memcmp(bytes + i, kMarker, sizeof kMarker - 1) == 0) {
                ++gMarkersFreed;
                break;
            }
        }
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { ScanAndFree(p); }
void operator delete(void* p, std::size_t) noexcept { ScanAndFree(p); }

TEST(RecordReader, LeavesNoPlainTextInFreedMemory) {
    std::string input;
    while (input.size() < 300 * 1024) {  // several reads of the 64 KiB buffer
        input += kMarker;
    }
    input += '\n';
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
    });
    std::size_t size = 0;
    {
        zorvane::cli::platform::File file(fds[0], true, "pipe");
        zorvane::cli::RecordReader reader(file, '\n', false, nullptr);
        zorvane::cli::Record record;
        gScanning = true;
        ASSERT_TRUE(reader.Next(record));
        size = record.text.size();
        gScanning = false;
    }
    writer.join();
    EXPECT_EQ(size, input.size() - 1);
    EXPECT_EQ(gMarkersFreed, 0) << "freed buffers still held the record";
}

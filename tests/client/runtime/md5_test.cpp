#include "runtime/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

TEST(Md5String, KnownDigestsAndEmptyInput) {
    EXPECT_EQ(md5_string("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_string(""), "");
}

TEST(Md5Path, WholeFileInMemoryAndEmptyFile) {
    char name[] = "/tmp/veltra_md5_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(md5_file_path(name), md5_of_nothing);
    EXPECT_EQ(md5_file_path_in_memory(name), md5_of_nothing);
    std::ofstream(name, std::ios::binary) << "abc";
    EXPECT_EQ(md5_file_path(name), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_file_path_in_memory(name), "900150983cd24fb0d6963f7d28e17f72");
    std::remove(name);
    EXPECT_EQ(md5_file_path(name), "");
    EXPECT_EQ(md5_file_path_in_memory(name), "");
}

namespace {

// Deterministic bytes that differ at every offset, so a wrong offset shows.
std::string pattern_bytes(std::size_t size) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

// The sampled digest written out from its definition: read i < 511 at
// i * floor(S / 512), read 511 at S - 8192 (skipped when negative), each up
// to 8192 bytes, hashed in order.
std::string expected_sampled(const std::string& data) {
    const int64_t size = static_cast<int64_t>(data.size());
    std::string sampled;
    for (int64_t i = 0; i < 512; ++i) {
        const int64_t offset = i < 511 ? i * (size / 512) : size - 8192;
        if (offset < 0) continue;
        sampled += data.substr(static_cast<std::size_t>(offset), 8192);
    }
    return sampled.empty() ? std::string(md5_of_nothing) : md5_string(sampled);
}

struct temp_file {
    std::string path;
    explicit temp_file(const std::string& content) {
        char name[] = "/tmp/veltra_md5_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    ~temp_file() { std::remove(path.c_str()); }
};

}  // namespace

TEST(Md5Sampled, ExactOffsetsForEverySizeClass) {
    // Below one block (last read skipped, short reads at the end), exactly one
    // block, overlapping blocks, blocks with gaps and an uneven step.
    for (std::size_t size : {1u, 100u, 8191u, 8192u, 8193u, 1000000u, 4194304u + 4097u, 12345678u}) {
        const std::string data = pattern_bytes(size);
        temp_file file(data);
        EXPECT_EQ(md5_file_path_sampled(file.path), expected_sampled(data)) << size;
    }
    temp_file empty("");
    EXPECT_EQ(md5_file_path_sampled(empty.path), md5_of_nothing);
}

TEST(Md5Whole, PiecesAddUpToTheWholeFile) {
    // More than two 4 MiB pieces, unpaced; a small file through the paced path.
    const std::string data = pattern_bytes(2 * 4194304 + 12345);
    temp_file big(data);
    EXPECT_EQ(md5_file_path(big.path, false), md5_string(data));
    EXPECT_EQ(md5_file_path_in_memory(big.path), md5_string(data));
    temp_file small(pattern_bytes(5000));
    EXPECT_EQ(md5_file_path(small.path), md5_string(pattern_bytes(5000)));
}

TEST(Md5Whole, TheCallerTakesThePauseAfterEachPieceAndCanGiveUp) {
    const std::string data = pattern_bytes(2 * 4194304 + 1);
    temp_file file(data);
    int pauses = 0;
    EXPECT_EQ(md5_file_path_with_pause(file.path,
                                       [&](std::chrono::milliseconds pause) {
                                           EXPECT_EQ(pause, std::chrono::milliseconds(100));
                                           return ++pauses > 0;
                                       }),
              md5_string(data));
    EXPECT_EQ(pauses, 3);
    // Giving up after the first piece fails the digest instead of reading on.
    pauses = 0;
    EXPECT_EQ(md5_file_path_with_pause(file.path, [&](std::chrono::milliseconds) { return ++pauses < 1; }),
              "");
    EXPECT_EQ(pauses, 1);
    temp_file empty("");
    EXPECT_EQ(md5_file_path_with_pause(empty.path, [](std::chrono::milliseconds) { return false; }),
              md5_of_nothing);
}

TEST(Md5Whole, HandlesAndModes) {
    temp_file file("abc");
    int fd = ::open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(md5_file_handle_hex(fd, 2), "");
    EXPECT_EQ(md5_file_handle_hex(fd, 1), expected_sampled("abc"));  // 511 reads of the same 3 bytes
    EXPECT_EQ(md5_file_handle_hex(fd, 0, false), "900150983cd24fb0d6963f7d28e17f72");
    // From the current position the file ends before its size: a failure, not a loop.
    EXPECT_EQ(md5_file_handle_hex(fd, 0, false), "");
    close(fd);
    EXPECT_EQ(md5_file_handle_hex(-1, 0), "");
    unsigned char digest[16];
    EXPECT_FALSE(md5_file(-1, digest));
    EXPECT_FALSE(md5_file_sample(-1, digest));
}

TEST(Md5Path, OnlyRegularFilesAreHashed) {
    for (const char* path : {"/tmp", "", "/dev/null"}) {
        EXPECT_EQ(md5_file_path(path), "") << path;
        EXPECT_EQ(md5_file_path_sampled(path), "") << path;
        EXPECT_EQ(md5_file_path_in_memory(path), "") << path;
    }
}

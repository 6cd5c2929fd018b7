// The sample a download's file is digested by each time the engine lets go
// of it (download_folder::sample_digest), on the engine's thread, against
// the MD5 of as many bytes read in one piece from the start of the file: the
// floor of any digest of that much of the file. A 24 MiB partial file, in
// the page cache as right after the engine wrote it.
#include "runtime/download_folder.h"
#include "runtime/md5.h"

#include "temp_folder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr std::size_t file_size = 24u << 20;
// What the sample reads: two ends of 64 KiB and 32 blocks of 4 KiB.
constexpr std::size_t sampled = 2 * 64 * 1024 + 32 * 4096;

const test_support::temp_folder& folder() {
    static const test_support::temp_folder dir;
    static const bool written = [] {
        std::string bytes(file_size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        std::ofstream(dir.path + "/partial.bin", std::ios::binary) << bytes;
        return true;
    }();
    (void)written;
    return dir;
}

void BM_sample_digest(benchmark::State& state) {
    const download_folder at(folder().path, folder().path);
    for (auto _ : state) benchmark::DoNotOptimize(at.sample_digest("partial.bin"));
}
BENCHMARK(BM_sample_digest)->Unit(benchmark::kMicrosecond);

void BM_one_piece_digest(benchmark::State& state) {
    const std::string path = folder().path + "/partial.bin";
    std::string buffer(sampled, '\0');
    unsigned char digest[16];
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
        ::close(fd);
        benchmark::DoNotOptimize(md5_bytes(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0, digest));
    }
}
BENCHMARK(BM_one_piece_digest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
